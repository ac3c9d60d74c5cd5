// Reading object files ahead of the pass that needs them. Without a memory
// budget each pass reads a module's whole file in one read; a reader thread
// opens, measures and reads the next files in INPUT order while the pass
// works on the current module. The files are claimed one at a time, in
// order, by whichever side comes first: a pass that finds its next file not
// yet begun reads it itself, and one that finds it being read reads a later
// file into its slot meanwhile, so the pass never idles while files wait.
//
// The reader touches no link state: it gets each module's file name, search
// path and (in pass 2) size up front, and the pass takes a file's outcome
// (the handle or the failed search, the search path as the search left it,
// the size, the bytes, what closing the file returned) when it reaches that
// module. Whatever failed is reported by the pass, exactly where it would
// have reported it reading the file itself, so messages and their order do
// not change. In pass 2, when the symbols no longer change, the reader also
// copies each module's external targets, which the module's fixups read.
//
// Who owns what while the thread runs:
// - The thread reads only what it was given when it started (`jobs_`: file
//   names, search paths, sizes), the file system, the process's hash key
//   (set before main and never changed during a link) and, in pass 2, the
//   external symbols of each job, which pass 2 never changes. It writes only
//   the slots of files it claimed, until it publishes a slot (`done`), and
//   never the link state, the console or the message counts.
// - The pass owns a slot from the moment it sees it published until it has
//   taken the file (take): the bytes, the name hashes and the targets move
//   into its ReaderState (`ahead`, `whole_file`), and its old buffers go back
//   into the slot. Files are claimed in order through `claimed_`; the pass
//   moves `consumed_` on.
// - The thread starts with the stop signals blocked (they reach the main
//   thread, whose handler removes the temporary output files), and it lets
//   no exception out: memory refused on the way gives the file back to the
//   pass, which reads it itself.
// How it starts and stops: start_read_ahead (block_cache.cpp) starts it at
// the beginning of each pass (pass 1: link_pass1; pass 2: run_pass2), unless
// the link runs under a memory budget or the system will not start a
// thread. stop_read_ahead ends it at the end of each pass; a FATAL report
// unwinds to run_link (driver.cpp), which stops it before anything the
// thread reads is freed, and the link state's destructor stops it too. The
// destructor here sets `stop_`, wakes the thread, joins it and closes the
// files read into slots and never taken. scripts/tsan.sh runs the reader's
// tests and a link of 500 modules under ThreadSanitizer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "objread/external_target.h"

namespace doriduz {

struct ObjectModule;
struct Symbol;

// Where a global name of a file's EXTDEF or PUBDEF records lies and the
// hash of its key in the symbol index, worked out on the reader thread.
struct NameHashAt {
  uint32_t offset;  // of the name's first character in the file
  uint32_t length;
  uint32_t hash;
};

// The names of the EXTDEF and PUBDEF records of an object file read whole,
// in file order, with their hashes (global scope, keys cut at `name_limit`
// as the NAMELEN comparison cuts them). The walk stops at the first record
// that does not fit; pass 1 uses an entry only where a name it reads lies
// at exactly that offset with exactly that length, so the hash is always
// the hash of the very bytes it names.
void hash_record_names(const std::vector<uint8_t>& file, int32_t name_limit, std::vector<NameHashAt>& out);

// One module's file as the reader found it.
struct AheadFile {
  int open_result = 1;      // 0: opened
  int fd = -1;              // the handle while open; the taker closes it
  // A file read whole is closed by the reader: `closed` is set and
  // `close_result` is what closing it returned, for the taker to report
  // where it would have closed the file itself.
  bool closed = false;
  int close_result = 0;
  std::string search_path;  // as the search along it left it
  FileStamp stamp;          // of the file opened
  uint64_t size = 0;        // measured in pass 1; as given in pass 2
  bool bytes_read = false;  // `bytes` holds the whole file
  bool read_failed = false; // the read failed or came back short
  // Memory was refused on the way (the system, not the file): nothing of
  // the file is here, its handle is closed, and the pass reads it itself.
  bool given_up = false;
  std::vector<uint8_t> bytes;
  std::vector<NameHashAt> name_hashes;  // with a job's hash_names: of `bytes`
  std::vector<ExternalTarget> targets;  // with the job's externals: copied from them
  bool has_targets = false;
};

class ReadAhead {
 public:
  struct Job {
    const ObjectModule* module;
    std::string file_name;
    std::string search_path;
    uint64_t size;  // 0: measure the file (its first opening)
    // The module's external symbols, whose targets are copied (null: none).
    // They must not change while the reader runs.
    const std::vector<Symbol*>* externals;
    // Pass 1: the reader also hashes the global names of a file it reads
    // whole, under this NAMELEN limit, so the pass need not.
    bool hash_names = false;
    int32_t name_limit = 0;
  };

  // Files larger than this are left to the pass to read, which bounds what
  // the reader holds.
  static constexpr uint64_t kLargestFile = uint64_t{4} << 20;
  // Files read and not yet taken, and the bytes they may hold together
  // before the reader waits. A waiting reader sleeps until half of the files
  // it holds are taken: waking a thread costs more than reading a small
  // file, so it should happen once per many files.
  static constexpr uint32_t kSlots = 64;
  static constexpr uint64_t kHeldBytes = uint64_t{16} << 20;
  // A buffer the taker gives back serves the next file unless it is larger
  // than this, so the slots keep only small buffers.
  static constexpr size_t kRecycledBytes = size_t{256} << 10;

  explicit ReadAhead(std::vector<Job> jobs);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The module's file, once the reader has it; `out.bytes` gives its buffer
  // to the reader in exchange, for reuse. False when the module is not the
  // next one the reader serves, or the reader gave its file up: then the
  // reader is of no further use.
  bool take(const ObjectModule& module, AheadFile& out);

 private:
  // A file read ahead; `done` is its job's index + 1 once it is complete.
  struct Slot {
    AheadFile file;
    std::atomic<uint32_t> done{0};
  };

  void run();
  // Opens, measures and reads job i's file into f, and copies its targets;
  // on the reader thread (`ahead`) it also hashes the file's names. Never
  // throws: what memory refuses is left to the pass.
  void read_job(uint32_t i, AheadFile& f, bool ahead) noexcept;
  // Claims the next unclaimed job for a slot, if there is room for it: its
  // index, or kNone.
  uint32_t claim_for_slot();
  // Reads a claimed job into its slot and publishes it.
  void fill_slot(uint32_t i);
  // Moves the taker on to its next job and wakes a reader waiting for room;
  // true.
  bool finish_take();
  static constexpr uint32_t kNone = ~uint32_t{0};

  std::vector<Job> jobs_;
  Slot slots_[kSlots];
  std::atomic<uint32_t> claimed_{0};   // jobs claimed by either side, in order
  std::atomic<uint32_t> consumed_{0};  // jobs the taker is done with
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> held_bytes_{0};  // in slots not yet taken
  // Set by a side before it sleeps, so that the other side notifies only
  // then, sparing a system call per file: the count of consumed jobs that
  // wakes the reader (0: it does not sleep), and whether the taker waits
  // for a slot.
  std::atomic<uint32_t> reader_wakes_at_{0};
  std::atomic<bool> taker_waits_{false};
  uint32_t next_ = 0;  // the taker's next job
  std::thread thread_;
};

}  // namespace doriduz
