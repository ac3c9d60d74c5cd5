// Robustness: valid object files, mutated in thousands of deterministic ways
// (flipped and overwritten bytes, truncations, lengths that lie, records
// with random bodies, records dropped, doubled, swapped or retyped), linked
// in-process from a definition file, a quarter of them under a memory
// budget of a few blocks. Every run must end with an exit status: no
// crash, no hang, and under the sanitizers no read or write outside its
// bounds. The statuses themselves are not examined.
//
// Every mutant also goes through omfdump's reading: it must end too, and it
// must call a file malformed whenever pass 1 refused one (and, for the
// first input, whose reading does not depend on the module before it, only
// when the link failed). The module files the seeds link to are damaged
// the same way (and with header fields that lie about offsets and counts)
// and go through the module reader's dump and check, as krxdump runs them.
// A library of the seeds, damaged alike (and in its header's page size and
// dictionary fields), goes through the librarian's walk and omfdump's
// library view.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "krxfile/dump.h"
#include "krxfile/krxfile.h"
#include "omflib/library.h"
#include "omfview/library_dump.h"
#include "omfview/library_members.h"
#include "omfview/omf_dump.h"
#include "support/nasm_support.h"
#include "support/omf_builder.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::Form;
using test::LidataBlock;
using test::OmfFile;
using Bytes = std::vector<uint8_t>;

#ifdef DORIDUZ_TEST_SANITIZED
constexpr int kScale = 4;  // a sanitized link runs several times slower
#else
constexpr int kScale = 1;
#endif

// Deterministic: the same mutants on every run and every machine.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {  // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
  uint8_t byte() { return static_cast<uint8_t>(next()); }
  bool one_in(size_t n) { return below(n) == 0; }

 private:
  uint64_t state_;
};

// ---------------------------------------------------------------------------
// Seeds

// A module of 32-bit record types: names, code, data, BSS and a debug
// segment, a group, publics (one absolute, one local), externals (one
// imported, one local), enumerated and iterated data and fixups of every
// kind the linker resolves, threads included.
Bytes main_module() {
  OmfFile f;
  f.theadr("main.asm")
      .coment(0x00, 0x9D, "seed")
      .lnames({"", "_TEXT", "CODE", "_DATA", "DATA", "_BSS", "BSS", "DGROUP", "$$SYMBOLS", "DEBSYM"})
      .segdef({.align = 3, .combine = 2, .length = 0x40, .name_index = 2, .class_index = 3})
      .segdef({.align = 5, .combine = 2, .length = 0x20, .name_index = 4, .class_index = 5})
      .segdef({.align = 5, .combine = 2, .length = 0x10, .name_index = 6, .class_index = 7})
      .segdef({.align = 1, .combine = 0, .length = 0x10, .name_index = 9, .class_index = 10})
      .grpdef(8, {2, 3})
      .extdef({"Print", "helper", "_end", "ABSVAL"})
      .pubdef({.segment = 1, .names = {{"_Prelude", 0}, {"_Stop", 0x10}}})
      .pubdef({.segment = 2, .names = {{"table", 0}}})
      .pubdef({.segment = 0, .names = {{"ABSVAL", 0x1234}}})
      .lextdef({"local_fn"}, true)
      .lpubdef({.segment = 1, .names = {{"local_fn", 0x20}}})
      .ledata(1, 0, Bytes(0x40, 0x90))
      .fixupp({0x08, 0x03,                                  // target thread 0: external 3 (_end)
               0x55,                                        // frame thread 1: the target's frame
               0xA4, 0x01, 0x56, 0x01,                      // call Print, location code 9
               0xD4, 0x06, 0x10, 0x01, 0x02, 4, 0, 0, 0,   // _DATA+4 through DGROUP
               0x94, 0x0B, 0x56, 0x02,                      // call helper
               0xD4, 0x10, 0x9C,                            // _end through both threads
               0x80, 0x20, 0x50, 0x01, 0x30, 0, 0, 0,      // short jump into _TEXT
               0x94, 0x28, 0x56, 0x05})                     // call local_fn
      .lidata(2, 8, {{.repeat = 2, .inner = {{.repeat = 1, .data = {1, 2}}, {.repeat = 3, .data = {0xAA}}}},
                     {.repeat = 1, .data = {0, 0, 0, 0}}})
      .fixupp({0xD4, 30, 0x46, 0x04})  // ABSVAL into the content of the second block
      .ledata(4, 0, Bytes(8, 0x55))
      .fixupp({0x94, 0x00, 0x56, 0x01})  // debug data: never applied
      .ledata(2, 0x18, Bytes(4, 0))
      .fixupp({0xD4, 0x00, 0x56, 0x02})  // address of helper, relocated
      .modend();
  return f.bytes();
}

// A module of 16-bit record types made 32-bit by the "80386" comment.
Bytes helper_module() {
  OmfFile f;
  f.theadr("helper.asm")
      .coment_80386()
      .lnames({"_TEXT", "CODE", "_DATA", "DATA", "DGROUP"})
      .segdef({.align = 1, .combine = 2, .use32 = false, .length = 0x10, .name_index = 1, .class_index = 2},
              Form::k16Wide)
      .segdef({.align = 2, .combine = 2, .use32 = false, .length = 0x10, .name_index = 3, .class_index = 4},
              Form::k16Wide)
      .grpdef(5, {2})
      .extdef({"table", "Print"})
      .pubdef({.segment = 1, .names = {{"helper", 0}}}, Form::k16Wide)
      .ledata(1, 0, Bytes(0x10, 0xC3), Form::k16Wide)
      .fixupp({0xD4, 0x01, 0x56, 0x01,   // address of table
               0x94, 0x06, 0x56, 0x02},  // call Print
              false)
      .lidata(2, 0, {{.repeat = 4, .data = {0xEE, 0xFF}}}, Form::k16Wide)
      .modend(false);
  return f.bytes();
}

struct SeedSet {
  std::string def_name;
  std::string def_text;
  std::vector<std::string> file_names;
  std::vector<Bytes> files;
};

SeedSet built_seeds() {
  return {"LINK.DEF",
          "DESCRIPTION \"Mutation seed\"\r\nOUTPUT OUT\r\nINPUT MAIN HELPER\r\nIMPORT Print\r\n"
          "EXPORT helper\r\nMAP\r\nDEBUG\r\n",
          {"MAIN.OBJ", "HELPER.OBJ"},
          {main_module(), helper_module()}};
}

// The calc program of the run tests, assembled by NASM.
SeedSet nasm_seeds(const std::string& scratch) {
  SeedSet s{"CALC.DEF",
            "DESCRIPTION \"Calc test program\"\r\nOUTPUT calc\r\nINPUT calc_main calc_ops\r\n"
            "IMPORT (KRTS) puts base_value\r\nEXPORT Compute\r\nFULLMAP\r\n",
            {"CALC_MAIN.OBJ", "CALC_OPS.OBJ"},
            {}};
  for (const char* name : {"calc_main", "calc_ops"}) {
    std::string source = test::read_file(test::source_path(std::string("tests/run/programs/") + name + ".asm"));
    test::AssembleResult a = test::assemble_obj(scratch, std::string(name) + ".obj", source);
    EXPECT_TRUE(a.ok) << a.messages;
    std::string bytes = test::read_file(a.path);
    s.files.emplace_back(bytes.begin(), bytes.end());
  }
  return s;
}

// ---------------------------------------------------------------------------
// Mutations

// The records of a well-formed object file, each with its header and
// checksum.
std::vector<Bytes> split_records(const Bytes& file) {
  std::vector<Bytes> records;
  size_t at = 0;
  while (at + 3 <= file.size()) {
    size_t length = file[at + 1] | file[at + 2] << 8;
    size_t end = std::min(file.size(), at + 3 + length);
    records.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
  }
  return records;
}

const uint8_t kRecordTypes[] = {0x6E, 0x80, 0x82, 0x88, 0x8A, 0x8B, 0x8C, 0x8E, 0x90, 0x91, 0x94, 0x95, 0x96,
                                0x98, 0x99, 0x9A, 0x9C, 0x9D, 0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB4, 0xB5, 0xB6,
                                0xB7, 0xB8};

uint8_t random_type(Random& r) {
  return r.one_in(8) ? r.byte() : kRecordTypes[r.below(sizeof kRecordTypes)];
}

void set_length(Bytes& rec, uint16_t length) {
  if (rec.size() < 3) return;
  rec[1] = static_cast<uint8_t>(length);
  rec[2] = static_cast<uint8_t>(length >> 8);
}

Bytes random_record(Random& r) {
  size_t body = r.below(r.one_in(4) ? 600 : 40);
  Bytes rec(3 + body + 1, 0);  // the checksum stays 0: it is never examined
  rec[0] = random_type(r);
  set_length(rec, static_cast<uint16_t>(body + 1));
  for (size_t i = 0; i < body; ++i) rec[3 + i] = r.byte();
  return rec;
}

// Record-level changes: bodies, lengths, types, order.
void mutate_records(Random& r, std::vector<Bytes>& records) {
  if (records.empty()) return;
  Bytes& rec = records[r.below(records.size())];
  switch (r.below(8)) {
    case 0: {  // a random body of the same type, with a true length
      Bytes fresh = random_record(r);
      fresh[0] = rec[0];
      rec = fresh;
      break;
    }
    case 1: {  // a length that lies
      uint16_t length = rec.size() >= 3 ? static_cast<uint16_t>(rec[1] | rec[2] << 8) : 0;
      static const int kDeltas[] = {-2, -1, 1, 2, 5};
      switch (r.below(4)) {
        case 0: length = static_cast<uint16_t>(length + kDeltas[r.below(5)]); break;
        case 1: length = 0; break;
        case 2: length = 0xFFFF; break;
        default: length = static_cast<uint16_t>(r.next()); break;
      }
      set_length(rec, length);
      break;
    }
    case 2:  // another type, same body
      rec[0] = random_type(r);
      break;
    case 3:  // the body cut short, with a true length
      if (rec.size() > 4) {
        rec.resize(3 + r.below(rec.size() - 3));
        rec.push_back(0);
        set_length(rec, static_cast<uint16_t>(rec.size() - 3));
      }
      break;
    case 4:
      records.erase(records.begin() + static_cast<std::ptrdiff_t>(r.below(records.size())));
      break;
    case 5: {
      size_t i = r.below(records.size());
      records.insert(records.begin() + static_cast<std::ptrdiff_t>(i), records[i]);
      break;
    }
    case 6:
      std::swap(records[r.below(records.size())], records[r.below(records.size())]);
      break;
    default:
      records.insert(records.begin() + static_cast<std::ptrdiff_t>(r.below(records.size() + 1)), random_record(r));
      break;
  }
}

// Byte-level changes anywhere in the file.
void mutate_bytes(Random& r, Bytes& file) {
  if (file.empty()) return;
  static const uint8_t kEdges[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFF, 0xFE, 0x20, 0x40};
  size_t at = r.below(file.size());
  switch (r.below(4)) {
    case 0: file[at] ^= static_cast<uint8_t>(1u << r.below(8)); break;
    case 1: file[at] = r.byte(); break;
    case 2: file[at] = kEdges[r.below(sizeof kEdges)]; break;
    default:  // a run of random bytes
      for (size_t n = 1 + r.below(8); n > 0 && at < file.size(); --n) file[at++] = r.byte();
      break;
  }
}

Bytes mutate(Random& r, const Bytes& seed) {
  Bytes file = seed;
  if (!r.one_in(3)) {
    std::vector<Bytes> records = split_records(file);
    for (size_t n = 1 + r.below(2); n > 0; --n) mutate_records(r, records);
    file.clear();
    for (const Bytes& rec : records) file.insert(file.end(), rec.begin(), rec.end());
  }
  if (!r.one_in(3))
    for (size_t n = 1 + r.below(3); n > 0; --n) mutate_bytes(r, file);
  if (r.one_in(10)) file.resize(r.below(file.size() + 1));
  return file;
}

// ---------------------------------------------------------------------------
// The run

// A link that does not end within this many seconds hangs: the test stops
// with the number of the mutant (reproducible from the fixed seed).
constexpr unsigned kHangSeconds = 60;
volatile sig_atomic_t current_mutant = -1;

void on_hang(int) {
  char text[64];
  int n = snprintf(text, sizeof text, "\nmutant %d did not finish\n", static_cast<int>(current_mutant));
  if (n > 0) (void)!write(STDERR_FILENO, text, static_cast<size_t>(n));
  abort();
}

// Mutants may declare segments of up to 1 GB; their zero fill is cut short
// by a file size limit (writes beyond it fail, a FATAL report like any
// failed write) rather than filling the disk.
class RunLimits {
 public:
  RunLimits() {
    getrlimit(RLIMIT_FSIZE, &saved_fsize_);
    rlimit small = saved_fsize_;
    small.rlim_cur = 8u << 20;
    if (saved_fsize_.rlim_max != RLIM_INFINITY && saved_fsize_.rlim_max < small.rlim_cur)
      small.rlim_cur = saved_fsize_.rlim_max;
    setrlimit(RLIMIT_FSIZE, &small);
    saved_xfsz_ = signal(SIGXFSZ, SIG_IGN);
    saved_alarm_ = signal(SIGALRM, on_hang);
  }
  ~RunLimits() {
    alarm(0);
    signal(SIGALRM, saved_alarm_);
    signal(SIGXFSZ, saved_xfsz_);
    setrlimit(RLIMIT_FSIZE, &saved_fsize_);
  }

 private:
  rlimit saved_fsize_{};
  void (*saved_xfsz_)(int) = SIG_DFL;
  void (*saved_alarm_)(int) = SIG_DFL;
};

// Some runs have a memory budget of a few blocks, so that cached blocks are
// given back, pass 2 writes its chunks early and memory runs out, on broken
// input too. (The seeds link with 6,000 bytes.)
size_t mutant_budget = 0;
void tight_budget(LinkState& st) { st.run.memory_budget = mutant_budget; }

struct Tally {
  std::map<int, int> statuses;
  int linked_through = 0;  // runs that reached the end of the link
  int malformed = 0;       // mutants omfdump found malformed records in
};

// The exit statuses of the refusals of pass 1 that are about the records
// themselves: malformed records and fields (150 to 158), an unknown record
// type in pass 2 (50), absolute segments (20), alignment (5), combine type
// (6), not a 386 module (21).
bool refused_by_pass1(int status) {
  return (status >= 150 && status <= 158) || status == 50 || status == 20 || status == 5 || status == 6 ||
         status == 21;
}

void run_mutants(const SeedSet& seeds, uint64_t seed, int count, Tally& tally) {
  test::TempDir dir;
  test::write_file(dir.file(seeds.def_name), seeds.def_text);
  RunLimits limits;

  // The seeds themselves link: the mutants start from sound input.
  for (size_t i = 0; i < seeds.files.size(); ++i) test::write_file(dir.file(seeds.file_names[i]), seeds.files[i]);
  test::RunResult sound = test::link_in_process(dir.path(), seeds.def_name);
  ASSERT_EQ(sound.status, 0) << sound.console;

  Random r(seed);
  for (int i = 0; i < count; ++i) {
    current_mutant = i;
    // One file mutated, sometimes every file.
    bool all = r.one_in(5);
    size_t chosen = r.below(seeds.files.size());
    std::vector<Bytes> files;
    for (size_t k = 0; k < seeds.files.size(); ++k) {
      const Bytes& original = seeds.files[k];
      files.push_back(all || k == chosen ? mutate(r, original) : original);
      // A new file, not one truncated and rewritten: the file system then
      // has no reason to flush it to the disk at every close.
      std::filesystem::remove(dir.file(seeds.file_names[k]));
      test::write_file(dir.file(seeds.file_names[k]), files.back());
    }
    mutant_budget = 5000 + r.below(15000);
    alarm(kHangSeconds);
    test::RunResult result = test::link_in_process(dir.path(), seeds.def_name, r.one_in(4) ? tight_budget : nullptr);
    alarm(0);
    ASSERT_GE(result.status, 0) << "mutant " << i;
    ASSERT_LE(result.status, 255) << "mutant " << i;
    bool any_malformed = false;
    alarm(kHangSeconds);
    for (size_t k = 0; k < files.size(); ++k) {
      omf::DumpResult d = omf::dump_object(files[k].data(), files[k].size(), seeds.file_names[k], {.hex = i % 8 == 0});
      if (d.malformed == 0) continue;
      any_malformed = true;
      if (k == 0) {
        ASSERT_NE(result.status, 0) << "mutant " << i << ": omfdump calls the first file malformed, the link succeeded\n"
                                    << d.text;
      }
    }
    alarm(0);
    if (refused_by_pass1(result.status)) {
      ASSERT_TRUE(any_malformed) << "mutant " << i << ": the link ended with status " << result.status
                                 << ", omfdump found nothing malformed\n" << result.console;
    }
    if (any_malformed) ++tally.malformed;
    ++tally.statuses[result.status];
    if (result.status == 0 || result.status == 1 || result.status == 100) ++tally.linked_through;
  }
  current_mutant = -1;
}

std::string describe(const Tally& t) {
  std::string s;
  for (auto [status, n] : t.statuses) s += std::to_string(status) + ":" + std::to_string(n) + " ";
  return s;
}

TEST(Mutation, BuiltObjectFilesEndWithAStatus) {
  Tally tally;
  run_mutants(built_seeds(), 0x5EED0001, 10000 / kScale, tally);
  // The mutants reach every phase, not only the first records of pass 1.
  EXPECT_GT(tally.linked_through, 1000 / kScale) << describe(tally);
  EXPECT_GT(tally.statuses.size(), 10u) << describe(tally);
  EXPECT_GT(tally.malformed, 2000 / kScale) << describe(tally);
}

TEST(Mutation, NasmObjectFilesEndWithAStatus) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  test::TempDir scratch;
  SeedSet seeds = nasm_seeds(scratch.path());
  ASSERT_EQ(seeds.files.size(), 2u);
  Tally tally;
  run_mutants(seeds, 0x5EED0002, 4000 / kScale, tally);
  EXPECT_GT(tally.linked_through, 400 / kScale) << describe(tally);
}

// ---------------------------------------------------------------------------
// Damaged module files through the module reader

// Header fields and table words set to values that lie: offsets and counts
// at the edges of the file and of 32 bits.
void mutate_module(Random& r, Bytes& file) {
  auto set32 = [&](size_t at, uint32_t v) {
    if (at + 4 <= file.size()) store_le32(file.data() + at, v);
  };
  const uint32_t size = static_cast<uint32_t>(file.size());
  const uint32_t edges[] = {0, 1, 4, 0x7F, 0xFF, size - 1, size, size + 1, 0x3FFFFFFF, 0x40000000,
                            0x7FFFFFFF, 0x80000000, 0xFFFFFFFC, 0xFFFFFFFF};
  for (size_t n = 1 + r.below(3); n > 0; --n) {
    switch (r.below(4)) {
      case 0:  // a field of the fixed part
        set32(krx::kFormatVersion + 4 * r.below((krx::kModuleFlags - krx::kFormatVersion) / 4 + 1),
              r.one_in(3) ? static_cast<uint32_t>(r.next()) : edges[r.below(sizeof edges / sizeof edges[0])]);
        break;
      case 1:  // a word anywhere (extended header, stamp blocks, tables)
        if (file.size() >= 4)
          set32(r.below(file.size() - 3), r.one_in(2) ? static_cast<uint32_t>(r.next())
                                                      : edges[r.below(sizeof edges / sizeof edges[0])]);
        break;
      default:
        mutate_bytes(r, file);
        break;
    }
  }
  if (r.one_in(8)) file.resize(r.below(file.size() + 1));
  if (r.one_in(16)) file.insert(file.end(), r.below(64), static_cast<uint8_t>(r.byte()));
}

TEST(Mutation, DamagedModuleFilesReadCheckAndDump) {
  test::TempDir dir;
  SeedSet seeds = built_seeds();
  test::write_file(dir.file(seeds.def_name), seeds.def_text);
  for (size_t i = 0; i < seeds.files.size(); ++i) test::write_file(dir.file(seeds.file_names[i]), seeds.files[i]);
  test::RunResult linked = test::link_in_process(dir.path(), seeds.def_name);
  ASSERT_EQ(linked.status, 0) << linked.console;
  std::string module = test::read_file(dir.file("OUT.KRX"));
  const Bytes seed(module.begin(), module.end());
  ASSERT_TRUE(krx::check_module(krx::read_module(seed.data(), seed.size())).empty());

  RunLimits limits;
  Random r(0x5EED0003);
  int unsound = 0;
  for (int i = 0; i < 20000 / kScale; ++i) {
    current_mutant = i;
    Bytes file = seed;
    mutate_module(r, file);
    alarm(kHangSeconds);
    krx::Module m = krx::read_module(file.data(), file.size());
    std::vector<krx::Problem> problems = krx::check_module(m);
    std::string text = krx::dump_text(m, "OUT.KRX");
    std::string json = krx::dump_json(m, "OUT.KRX", problems);
    alarm(0);
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(json.front(), '{');
    if (!problems.empty()) ++unsound;
  }
  current_mutant = -1;
  // The damage is seen: most mutants break a rule (the others changed only
  // image or data bytes).
  EXPECT_GT(unsound, 15000 / kScale);
}

// ---------------------------------------------------------------------------
// Damaged libraries through the librarian's walk and omfdump

// The fields of the library header set to values that lie: page sizes
// that are and are not powers of two, dictionary offsets and block counts
// at the edges of the file.
void mutate_library(Random& r, Bytes& lib) {
  const uint32_t size = static_cast<uint32_t>(lib.size());
  const uint32_t edges[] = {0, 1, 13, 16, 29, 509, 512, size - 512, size - 1, size, 0xFFFF, 0xFFFFFFFF};
  for (size_t n = 1 + r.below(3); n > 0; --n) {
    switch (r.below(5)) {
      case 0:  // the page size
        store_le16(lib.data() + 1, static_cast<uint16_t>(r.one_in(2) ? (16u << r.below(12)) - 3 : r.below(0x10000)));
        break;
      case 1: store_le32(lib.data() + 3, edges[r.below(sizeof edges / sizeof edges[0])]); break;
      case 2: store_le16(lib.data() + 7, static_cast<uint16_t>(edges[r.below(sizeof edges / sizeof edges[0])])); break;
      default: mutate_bytes(r, lib); break;
    }
  }
  if (r.one_in(8)) lib.resize(r.below(lib.size() + 1));
}

TEST(Mutation, DamagedLibrariesWalkDumpAndWriteBack) {
  SeedSet seeds = built_seeds();
  std::vector<omflib::LibraryMember> members;
  for (const Bytes& file : seeds.files) {
    librarian::Member m;
    ASSERT_EQ(librarian::read_object(file.data(), file.size(), m), "");
    members.push_back({m.bytes, m.publics});
  }
  std::string written, error;
  ASSERT_TRUE(omflib::write_library(members, written, error)) << error;
  const Bytes seed(written.begin(), written.end());

  RunLimits limits;
  Random r(0x5EED0004);
  int sound = 0, malformed = 0;
  for (int i = 0; i < 20000 / kScale; ++i) {
    current_mutant = i;
    Bytes lib = seed;
    mutate_library(r, lib);
    alarm(kHangSeconds);
    librarian::LibraryLayout layout = librarian::walk_library(lib.data(), lib.size());
    const std::string problem = librarian::library_problem(layout, lib.size());
    omf::DumpResult dumped = omf::dump_library(lib.data(), lib.size(), "T.LIB", {});
    alarm(0);
    if (dumped.malformed) ++malformed;
    if (!problem.empty()) continue;
    // What the librarian takes, omfdump walks to its end, and written back
    // it reads as the same members.
    ++sound;
    ASSERT_NE(dumped.text.find("library end record"), std::string::npos) << dumped.text;
    std::vector<omflib::LibraryMember> taken;
    for (const librarian::Member& m : layout.members) taken.push_back({m.bytes, m.publics});
    std::string again;
    if (!omflib::write_library(taken, again, error)) continue;  // a public name too long for a dictionary
    librarian::LibraryLayout reread =
        librarian::walk_library(reinterpret_cast<const uint8_t*>(again.data()), again.size());
    ASSERT_EQ(librarian::library_problem(reread, again.size()), "");
    ASSERT_EQ(reread.members.size(), layout.members.size());
    for (size_t k = 0; k < taken.size(); ++k) {
      EXPECT_EQ(reread.members[k].bytes, layout.members[k].bytes);
      EXPECT_EQ(reread.members[k].publics, layout.members[k].publics);
    }
  }
  current_mutant = -1;
  // Both kinds are reached: damage the walk passes over (bytes inside the
  // members' records, padding) and damage it refuses.
  EXPECT_GT(sound, 2000 / kScale);
  EXPECT_GT(malformed, 5000 / kScale);
}

}  // namespace
}  // namespace doriduz
