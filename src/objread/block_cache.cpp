// The object reader and the link allocator. Both passes read an object file
// as a stream of bytes through 4096-byte blocks: pass 1 caches every block it
// reads in its module's list, so that pass 2 normally finds it in memory and
// releases it once it has read past it. The link allocator charges the link
// tables and pass 2 against the run's memory budget and, when a charge does
// not fit, gives cached blocks back (and once per charge in pass 2 has the
// collected image data written out) before it gives up.
//
// Fields: reader (fd, current module, shared buffer, pass, release_start),
// each ObjectModule's read position, bitmap and cache list, run.memory_*.
#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "common/diagnostics.h"
#include "common/files.h"
#include "deffile/deffile.h"
#include "objread/objread.h"

namespace doriduz {

namespace {

constexpr uint32_t kBlockSize = 4096;
constexpr uint16_t kNoBlock = 0xFFFF;

bool block_is_cached(const ObjectModule& m, uint32_t block) {
  return (m.block_bitmap[block / 8] >> (block % 8)) & 1;
}

// Push in front: the list runs from the most recently read block.
void cache_block(ObjectModule& m, BlockBuffer* b) {
  b->prev = nullptr;
  b->next = m.cache_list;
  if (m.cache_list) m.cache_list->prev = b;
  m.cache_list = b;
  m.block_bitmap[b->block_number / 8] |= static_cast<uint8_t>(1u << (b->block_number % 8));
  m.cached_blocks[b->block_number] = b;
}

void uncache_block(ObjectModule& m, BlockBuffer* b) {
  if (b->prev)
    b->prev->next = b->next;
  else
    m.cache_list = b->next;
  if (b->next) b->next->prev = b->prev;
  b->next = b->prev = nullptr;
  m.block_bitmap[b->block_number / 8] &= static_cast<uint8_t>(~(1u << (b->block_number % 8)));
  m.cached_blocks[b->block_number] = nullptr;
}

bool budget_allows(const RunState& run, size_t bytes) {
  return run.memory_budget == 0 || (run.memory_used <= run.memory_budget && bytes <= run.memory_budget - run.memory_used);
}

// The first module, in INPUT order, whose cache list can give a block back.
// Before the image flush the search stops at the current module when that
// module has nothing cached, so later modules keep their blocks; after it,
// it goes on to the end. The quiet search never reaches the current module.
ObjectModule* module_to_release(ObjectState& st, bool past_current, bool quiet) {
  ReaderState& rd = st.reader;
  ObjectModule* current = rd.current;
  ObjectModule** start = rd.release_start ? rd.release_start : &st.settings.input_modules;
  ObjectModule* m = *start;
  // Everything in front of the start is empty for good, the current module
  // among them when it lies there: the search ends at it.
  if (current && m && current != m && current->module_number < m->module_number && (quiet || !past_current))
    return nullptr;
  for (; m; m = m->next) {
    if (quiet && m == current) return nullptr;
    if (m->cache_list) return m;
    if (m == current && !past_current) return nullptr;
    // A module gains blocks only while pass 1 reads it; once pass 1 has moved
    // on (or in pass 2) an empty list stays empty, so later searches skip it.
    bool settled = rd.pass == 2 || (rd.pass == 1 && current && m->module_number < current->module_number);
    if (settled && *start == m) {
      start = &m->next;
      rd.release_start = start;
    }
  }
  return nullptr;
}

// Gives one cached block back; false when the search finds none.
bool release_one_block(ObjectState& st, bool past_current, bool quiet) {
  ObjectModule* m = module_to_release(st, past_current, quiet);
  if (!m) return false;
  BlockBuffer* b = m->cache_list;
  uncache_block(*m, b);
  ReaderState& rd = st.reader;
  if (!quiet && m == rd.current && rd.shared && rd.shared->block_number == kNoBlock) {
    // The shared buffer is empty: keep the released block readable in it.
    delete rd.shared;
    rd.shared = b;
  } else {
    delete b;
  }
  link_uncharge(st, sizeof(BlockBuffer));
  return true;
}

// A new buffer for the cache, or none when memory is short.
BlockBuffer* take_block_buffer(ObjectState& st) {
  if (!link_charge_quiet(st, sizeof(BlockBuffer))) return nullptr;
  BlockBuffer* b = new (std::nothrow) BlockBuffer;
  if (!b) {
    link_uncharge(st, sizeof(BlockBuffer));
    return nullptr;
  }
  return b;
}

int read_file_block(ObjectState& st, ObjectModule& m, uint64_t at, size_t& got);

// The buffer that holds block `block` of the current module: the shared
// buffer, the module's cache, or the file (read into the shared buffer, and
// in pass 1 moved into the cache when a new shared buffer can be had).
BlockBuffer* find_block(ObjectState& st, ObjectModule& m, uint16_t block) {
  ReaderState& rd = st.reader;
  if (rd.shared->block_number == block) return rd.shared;
  if (block_is_cached(m, block)) return m.cached_blocks[block];
  uint64_t at = uint64_t{block} * kBlockSize;
  size_t got = 0;
  if (m.member_bytes) {
    got = static_cast<size_t>(std::min<uint64_t>(kBlockSize, m.file_size - at));
    memcpy(rd.shared->data, m.member_bytes + at, got);
  } else if (read_file_block(st, m, at, got) != 0) {
    return nullptr;
  }
  if (got < kBlockSize) memset(rd.shared->data + got, 0, kBlockSize - got);
  rd.shared->block_number = block;
  if (rd.pass == 1 && rd.keep_blocks) {
    if (BlockBuffer* fresh = take_block_buffer(st)) {
      BlockBuffer* filled = rd.shared;
      cache_block(m, filled);
      fresh->block_number = kNoBlock;
      rd.shared = fresh;
      return filled;
    }
  }
  return rd.shared;
}

// Reads the block at `at` of the current module's file into the shared
// buffer; `got` the bytes read. -1 when the file cannot be opened again.
int read_file_block(ObjectState& st, ObjectModule& m, uint64_t at, size_t& got) {
  ReaderState& rd = st.reader;
  if (rd.fd < 0) {
    uint32_t position = m.read_position;
    if (open_object_file(st, m) != 0) return -1;
    m.read_position = position;
  }
  size_t expected = static_cast<size_t>(std::min<uint64_t>(kBlockSize, m.file_size - at));
  got = 0;
  // A file that has become shorter since it was measured fails like a read
  // error: its missing bytes must never be taken from an older block.
  if (read_at(rd.fd, at, rd.shared->data, kBlockSize, got) != 0 || got < expected)
    report_message(st, Severity::Fatal, 3, kMsgReadFailed, m.file_name, -1);
  return 0;
}

// Without kept blocks: the whole file of the current module in one read.
// A file that has become shorter since it was measured fails like a read
// error, as for a block.
int load_whole_file(ObjectState& st, ObjectModule& m) {
  ReaderState& rd = st.reader;
  if (m.member_bytes) {
    rd.name_hashes_of = nullptr;
    rd.whole_file.assign(m.member_bytes, m.member_bytes + m.file_size);
    rd.whole_file_of = &m;
    return 0;
  }
  if (rd.fd < 0 && rd.ahead_of != &m) {
    uint32_t position = m.read_position;
    if (open_object_file(st, m) != 0) return -1;
    m.read_position = position;
  }
  if (rd.ahead_of == &m) {  // read by the reader thread, or left to us
    rd.ahead_of = nullptr;
    if (rd.ahead.read_failed) report_message(st, Severity::Fatal, 3, kMsgReadFailed, m.file_name, -1);
    if (rd.ahead.bytes_read) {
      rd.whole_file_of = &m;
      return 0;
    }
  }
  rd.name_hashes_of = nullptr;
  rd.whole_file.resize(m.file_size);
  size_t got = 0;
  if (read_at(rd.fd, 0, rd.whole_file.data(), m.file_size, got) != 0 || got < m.file_size)
    report_message(st, Severity::Fatal, 3, kMsgReadFailed, m.file_name, -1);
  rd.whole_file_of = &m;
  return 0;
}

// The reader thread's outcome for the module, when it has one: its bytes
// (if read) move into whole_file, whose old buffer goes back to the reader.
// A reader that serves another module next is stopped.
bool take_read_ahead(ObjectState& st, const ObjectModule& module) {
  ReaderState& rd = st.reader;
  if (!rd.read_ahead) return false;
  rd.ahead.bytes.swap(rd.whole_file);
  if (!rd.read_ahead->take(module, rd.ahead)) {
    rd.ahead.bytes.swap(rd.whole_file);
    rd.read_ahead.reset();
    return false;
  }
  rd.whole_file.swap(rd.ahead.bytes);
  rd.ahead_of = &module;
  rd.name_hashes_of = rd.ahead.bytes_read ? &module : nullptr;
  rd.next_name_hash = 0;
  if (rd.ahead.has_targets) rd.ahead_targets_of = &module;
  return true;
}

// The shared buffer is taken from the system directly, outside the budget:
// a block read from disk always has a place.
void ensure_shared_buffer(ObjectState& st) {
  ReaderState& rd = st.reader;
  if (rd.shared) return;
  rd.shared = new (std::nothrow) BlockBuffer;
  if (!rd.shared) report_message(st, Severity::Fatal, 2, kMsgOutOfMemory, static_cast<unsigned>(sizeof(BlockBuffer)), "IFIO1");
}

}  // namespace

int init_object_reader(ObjectState& st) {
  st.reader.fd = -1;
  st.reader.current = nullptr;
  ensure_shared_buffer(st);
  st.reader.shared->block_number = kNoBlock;
  return 0;
}

int open_object_file(ObjectState& st, ObjectModule& module) {
  close_object_file(st);
  ReaderState& rd = st.reader;
  if (module.member_bytes) {  // in memory: nothing to open
    rd.current = &module;
    module.read_position = 0;
    return 0;
  }
  int fd = -1;
  FileStamp stamp;
  const bool ahead = take_read_ahead(st, module);
  if (ahead ? rd.ahead.open_result != 0
            : open_on_search_path(module.file_name, module.search_path, true, fd, &stamp) != 0)
    report_message(st, Severity::Fatal, 9, kMsgCantOpenFile, module.file_name, kOpenFailureError);
  if (ahead) {
    fd = rd.ahead.fd;  // none when the reader read the file whole and closed it
    rd.close_owed = rd.ahead.closed;
    rd.owed_close_result = rd.ahead.close_result;
    module.search_path.swap(rd.ahead.search_path);
    stamp = rd.ahead.stamp;
  }
  rd.fd = fd;
  rd.current = &module;
  module.read_position = 0;
  if (module.has_bitmap) {
    // Opened again (pass 2, or a block given back under a budget): another
    // file, or this one written since, would mix two files' records in one
    // module. The handle is closed with the run.
    if (!(stamp == module.stamp))
      report_message(st, Severity::Fatal, 3, kMsgObjectFileChanged, module.file_name);
    return 0;
  }
  module.stamp = stamp;
  // The size the open measured (the file's status, taken from its handle).
  const uint64_t size = ahead ? rd.ahead.size : stamp.size;
  if (size == 0) {
    report_message(st, Severity::Error, 0, kMsgZeroLengthFile, module.file_name);
    return -1;
  }
  if (size > kMaxObjectFileSize) {
    report_message(st, Severity::Error, 154, kMsgObjectFileTooLarge, module.file_name, static_cast<unsigned long long>(size));
    return -1;
  }
  size_t bitmap_bytes = static_cast<size_t>((size + 32767) / 32768);
  size_t blocks = static_cast<size_t>((size + kBlockSize - 1) / kBlockSize);
  link_charge(st, bitmap_bytes + blocks * sizeof(BlockBuffer*));
  module.block_bitmap.assign(bitmap_bytes, 0);
  module.cached_blocks.assign(blocks, nullptr);
  module.file_size = static_cast<uint32_t>(size);
  module.has_bitmap = true;
  return 0;
}

void open_member(ObjectState& st, ObjectModule& member, uint32_t length) {
  size_t bitmap_bytes = (length + 32767) / 32768;
  size_t blocks = (length + kBlockSize - 1) / kBlockSize;
  link_charge(st, bitmap_bytes + blocks * sizeof(BlockBuffer*));
  member.block_bitmap.assign(bitmap_bytes, 0);
  member.cached_blocks.assign(blocks, nullptr);
  member.file_size = length;
  member.has_bitmap = true;
}

void close_object_file(ObjectState& st) {
  ReaderState& rd = st.reader;
  if (rd.fd >= 0 || rd.close_owed) {
    int r = rd.fd >= 0 ? close_file(rd.fd) : rd.owed_close_result;
    rd.fd = -1;
    rd.close_owed = false;
    if (r != 0)
      report_message(st, Severity::Warning, 0, kMsgCloseFailed, rd.current ? rd.current->file_name.c_str() : "", r);
  }
  if (rd.shared) rd.shared->block_number = kNoBlock;
  rd.whole_file_of = nullptr;
  rd.ahead_of = nullptr;
  rd.name_hashes_of = nullptr;
}

void start_read_ahead(ObjectState& st, ObjectModule* first, bool external_targets) {
  // The reader only saves time: where its thread cannot be started (a limit
  // of threads, or no address space for its stack) or its list of files
  // cannot be had, the pass reads every file itself, as under a budget.
  try {
    std::vector<ReadAhead::Job> jobs;
    for (ObjectModule* m = first; m && !m->member_bytes; m = m->next)
      jobs.push_back({m, m->file_name, m->search_path, m->has_bitmap ? uint64_t{m->file_size} : 0,
                      external_targets ? &m->externals : nullptr, st.reader.pass == 1,
                      st.settings.name_length_limit});
    st.reader.read_ahead = std::make_unique<ReadAhead>(std::move(jobs));
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
}

void stop_read_ahead(ObjectState& st) {
  st.reader.read_ahead.reset();
  st.reader.ahead_targets_of = nullptr;
}

void take_external_targets(ObjectState& st, const ObjectModule& module, std::vector<ExternalTarget>& out) {
  ReaderState& rd = st.reader;
  if (rd.ahead_targets_of == &module) {
    out.swap(rd.ahead.targets);
    rd.ahead_targets_of = nullptr;
    return;
  }
  copy_external_targets(module.externals, out);
}

void select_object_module(ObjectState& st, ObjectModule& module) {
  close_object_file(st);
  st.reader.current = &module;
  module.read_position = 0;
}

int read_object_bytes(ObjectState& st, void* destination, uint32_t count) {
  ReaderState& rd = st.reader;
  ObjectModule* m = rd.current;
  if (!m) return -1;  // nothing opened or selected: nothing to read from
  if (!rd.shared) ensure_shared_buffer(st);
  if (!m->has_bitmap) {  // never opened: measure it first
    uint32_t position = m->read_position;
    if (open_object_file(st, *m) != 0) return -1;
    m->read_position = position;
  }
  if (uint64_t{m->read_position} + count > m->file_size) {
    report_message(st, Severity::Error, 153, kMsgFileEndsBeforeModend, m->place(m->read_position));
    return -1;
  }
  auto* out = static_cast<uint8_t*>(destination);
  if (!rd.keep_blocks) {
    if (rd.whole_file_of != m && load_whole_file(st, *m) != 0) return -1;
    memcpy(out, rd.whole_file.data() + m->read_position, count);
    m->read_position += count;
    return 0;
  }
  while (count > 0) {
    uint16_t block = static_cast<uint16_t>(m->read_position / kBlockSize);
    uint32_t offset = m->read_position % kBlockSize;
    // Pass 2 reads every module once from front to back: the block behind
    // the reader is not needed again.
    if (rd.pass == 2 && block > 0 && block_is_cached(*m, block - 1u)) {
      BlockBuffer* behind = m->cached_blocks[block - 1u];
      uncache_block(*m, behind);
      delete behind;
      link_uncharge(st, sizeof(BlockBuffer));
    }
    BlockBuffer* b = find_block(st, *m, block);
    if (!b) return -1;
    uint32_t n = std::min(count, kBlockSize - offset);
    memcpy(out, b->data + offset, n);
    out += n;
    count -= n;
    m->read_position += n;
  }
  return 0;
}

const uint8_t* take_object_bytes(ObjectState& st, void* copy, uint32_t count) {
  ReaderState& rd = st.reader;
  ObjectModule* m = rd.current;
  if (m && !rd.keep_blocks && m->has_bitmap && uint64_t{m->read_position} + count <= m->file_size) {
    if (rd.whole_file_of != m && load_whole_file(st, *m) != 0) return nullptr;
    const uint8_t* here = rd.whole_file.data() + m->read_position;
    m->read_position += count;
    return here;
  }
  if (read_object_bytes(st, copy, count) != 0) return nullptr;
  return static_cast<const uint8_t*>(copy);
}

void link_charge_within_budget(ObjectState& st, size_t bytes) {
  st.reader.last_charge = bytes;
  bool flushed = false;
  for (;;) {
    if (budget_allows(st.run, bytes)) {
      st.run.memory_used += bytes;
      return;
    }
    if (release_one_block(st, flushed, false)) continue;
    if (st.reader.pass == 2 && !flushed) {
      flushed = true;
      if (st.run.flush_images_hook) st.run.flush_images_hook();
      continue;
    }
    report_message(st, Severity::Fatal, 2, kMsgOutOfMemory, static_cast<unsigned>(bytes), "NALLOC1");
  }
}

bool link_charge_quiet(ObjectState& st, size_t bytes) {
  for (;;) {
    if (budget_allows(st.run, bytes)) {
      st.run.memory_used += bytes;
      return true;
    }
    if (!release_one_block(st, false, true)) return false;
  }
}

void link_uncharge(ObjectState& st, size_t bytes) {
  st.run.memory_used = bytes < st.run.memory_used ? st.run.memory_used - bytes : 0;
}

int read_record_header(ObjectState& st, OmfRecordHeader& header) {
  uint8_t bytes[kOmfHeaderSize];
  const ObjectModule* m = st.reader.current;
  if (m && m->has_bitmap && uint64_t{m->read_position} + kOmfHeaderSize <= m->file_size) {
    const uint8_t* at = take_object_bytes(st, bytes, kOmfHeaderSize);
    if (!at) return -1;
    header = split_record_header(at);
    return 0;
  }
  // Near the end of the file: the type byte and the length are read apart,
  // so that a failure names the position where the length would start.
  if (read_object_bytes(st, bytes, 1) != 0 || read_object_bytes(st, bytes + 1, 2) != 0) return -1;
  header = split_record_header(bytes);
  return 0;
}

bool ModuleRecordWalk::next(OmfRecord& record) {
  const uint32_t offset = walk_.offset();
  if (!walk_.header_fits()) {
    report_message(st_, Severity::Error, 153, kMsgFileEndsBeforeModend, m_.place(offset));
    return false;
  }
  OmfRecordHeader header;
  if (read_record_header(st_, header) != 0) return false;
  switch (walk_.take(header, m_.is_386 != 0, record)) {
    case OmfRecordFault::None:
      return true;
    case OmfRecordFault::ZeroLength:  // not even a checksum byte: the record has no valid end
      report_message(st_, Severity::Error, 152, kMsgZeroLengthRecord, header.type, m_.place(offset));
      return false;
    case OmfRecordFault::HeaderPastEnd:
    case OmfRecordFault::BodyPastEnd:
      report_message(st_, Severity::Error, 153, kMsgFileEndsBeforeModend, m_.place(offset));
      return false;
  }
  return false;
}

const uint8_t* ModuleRecordWalk::body(OmfRecord& record, void* buffer) {
  const uint32_t length = static_cast<uint32_t>(record.header.body_length());
  record.body = length ? take_object_bytes(st_, buffer, length) : static_cast<const uint8_t*>(buffer);
  return record.body;
}

uint8_t* borrow_staging_block(ObjectState& st) {
  if (!st.reader.shared) return nullptr;
  st.reader.shared->block_number = 0xFFFF;
  return st.reader.shared->data;
}

}  // namespace doriduz
