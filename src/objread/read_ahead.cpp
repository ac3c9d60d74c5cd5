// The reader thread: fills a ring of slots, one file each, in job order, at
// most kSlots files ahead of the taker; the taker reads files itself rather
// than wait.
#include "objread/read_ahead.h"

#include <algorithm>
#include <exception>

#include "common/files.h"
#include "common/names.h"
#include "common/output_files.h"
#include "deffile/deffile.h"
#include "objread/objread.h"

namespace doriduz {

ReadAhead::ReadAhead(std::vector<Job> jobs) : jobs_(std::move(jobs)) {
  // The thread starts with the stop signals blocked: they reach the main
  // thread, whose handler removes the temporary output files.
  StopSignalsBlocked blocked;
  thread_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead() {
  stop_.store(true);
  consumed_.fetch_add(1);  // a changed value wakes a reader waiting for a free slot
  consumed_.notify_all();
  thread_.join();
  // Files read into slots and never taken are closed here.
  for (uint32_t i = next_, end = claimed_.load(); i < end; ++i) {
    Slot& s = slots_[i % kSlots];
    if (s.done.load() == i + 1 && s.file.fd >= 0) close_file(s.file.fd);
  }
}

void ReadAhead::read_job(uint32_t i, AheadFile& f, bool ahead) noexcept {
  const Job& job = jobs_[i];
  f.fd = -1;
  f.size = job.size;
  f.bytes_read = false;
  f.read_failed = false;
  f.closed = false;
  f.close_result = 0;
  f.given_up = false;
  // An exception here would end the process from this thread: memory the
  // system refuses (a name copied, the file's buffer) gives the file up to
  // the pass, which reads it as it would without a reader and reports what
  // fails there.
  try {
    f.search_path = job.search_path;
    f.open_result = open_on_search_path(job.file_name, f.search_path, true, f.fd, &f.stamp);
    if (f.open_result == 0) {
      if (job.size == 0) f.size = f.stamp.size;  // measured by the open
      if (f.size > 0 && f.size <= std::min(kLargestFile, kMaxObjectFileSize)) {
        f.bytes.resize(static_cast<size_t>(f.size));
        size_t got = 0;
        if (read_at(f.fd, 0, f.bytes.data(), f.bytes.size(), got) != 0 || got < f.bytes.size())
          f.read_failed = true;
        else
          f.bytes_read = true;
      }
      if (f.bytes_read) {
        f.close_result = close_file(f.fd);
        f.fd = -1;
        f.closed = true;
      }
    }
  } catch (const std::exception&) {
    if (f.fd >= 0) close_file(f.fd);
    f.fd = -1;
    f.open_result = 1;
    f.bytes_read = false;
    f.read_failed = false;
    f.closed = false;
    f.given_up = true;
  }
  // Targets that cannot be copied here are copied by the pass.
  f.has_targets = false;
  if (job.externals) {
    try {
      copy_external_targets(*job.externals, f.targets);
      f.has_targets = true;
    } catch (const std::exception&) {
      f.targets.clear();
    }
  }
  // Names that cannot be hashed here are hashed by the pass.
  f.name_hashes.clear();
  if (ahead && job.hash_names && f.bytes_read) {
    try {
      hash_record_names(f.bytes, job.name_limit, f.name_hashes);
    } catch (const std::exception&) {
      f.name_hashes.clear();
    }
  }
}

uint32_t ReadAhead::claim_for_slot() {
  uint32_t i = claimed_.load();
  while (i < jobs_.size() && i - consumed_.load() < kSlots && held_bytes_.load() <= kHeldBytes) {
    if (claimed_.compare_exchange_weak(i, i + 1)) return i;
  }
  return kNone;
}

void ReadAhead::fill_slot(uint32_t i) {
  Slot& s = slots_[i % kSlots];
  read_job(i, s.file, true);
  if (s.file.bytes_read || s.file.read_failed) held_bytes_.fetch_add(s.file.bytes.size());
  s.done.store(i + 1);
  if (taker_waits_.load()) s.done.notify_one();
}

void ReadAhead::run() {
  while (!stop_.load()) {
    const uint32_t i = claim_for_slot();
    if (i != kNone) {
      fill_slot(i);
      continue;
    }
    const uint32_t at = claimed_.load();
    if (at >= jobs_.size()) return;
    // No room: sleep until half of the files held are taken.
    uint32_t taken = consumed_.load();
    const uint32_t wake_at = taken + (at - taken + 1) / 2;
    reader_wakes_at_.store(wake_at);
    while (!stop_.load() && taken - wake_at >= (1u << 31)) {  // taken < wake_at, counting round
      consumed_.wait(taken);
      taken = consumed_.load();
    }
    reader_wakes_at_.store(0);
  }
}

bool ReadAhead::take(const ObjectModule& module, AheadFile& out) {
  if (next_ >= jobs_.size() || jobs_[next_].module != &module) return false;
  Slot& s = slots_[next_ % kSlots];
  while (s.done.load() != next_ + 1) {
    uint32_t expected = next_;
    if (claimed_.compare_exchange_strong(expected, next_ + 1)) {
      // Not begun: read here, straight into the taker's record (the pass
      // hashes its names itself as it reads them).
      read_job(next_, out, false);
      finish_take();
      return !out.given_up;
    }
    // Being read: read a later file meanwhile, or, with none left to claim,
    // sleep until this one is in its slot.
    if (const uint32_t later = claim_for_slot(); later != kNone) {
      fill_slot(later);
      continue;
    }
    taker_waits_.store(true);
    for (uint32_t d = s.done.load(); d != next_ + 1; d = s.done.load()) s.done.wait(d);
    taker_waits_.store(false);
  }
  AheadFile& f = s.file;
  if (f.given_up) {
    finish_take();
    return false;
  }
  out.open_result = f.open_result;
  out.fd = f.fd;
  out.search_path.swap(f.search_path);
  out.stamp = f.stamp;
  out.size = f.size;
  out.bytes_read = f.bytes_read;
  if (f.bytes_read || f.read_failed) held_bytes_.fetch_sub(f.bytes.size());
  out.read_failed = f.read_failed;
  out.closed = f.closed;
  out.close_result = f.close_result;
  // The taker's old buffer goes back into the slot for the next file, unless
  // it is large: the slots then hold kSlots small buffers at most.
  if (out.bytes.capacity() > kRecycledBytes) std::vector<uint8_t>().swap(out.bytes);
  out.bytes.swap(f.bytes);
  out.name_hashes.swap(f.name_hashes);
  out.has_targets = f.has_targets;
  out.targets.swap(f.targets);
  return finish_take();
}

bool ReadAhead::finish_take() {
  ++next_;
  consumed_.store(next_);
  const uint32_t want = reader_wakes_at_.load();
  if (want != 0 && next_ >= want) consumed_.notify_one();
  return true;
}

void hash_record_names(const std::vector<uint8_t>& file, int32_t name_limit, std::vector<NameHashAt>& out) {
  const uint8_t* const base = file.data();
  const size_t size = file.size();
  size_t pos = 0;
  while (pos + 3 <= size) {
    const uint8_t type = base[pos];
    const size_t length = base[pos + 1] | size_t{base[pos + 2]} << 8;
    const size_t body = pos + 3;
    if (length == 0 || body + length > size) return;
    const size_t end = body + length - 1;  // the checksum byte
    pos = body + length;
    const bool pubdef = type == 0x90 || type == 0x91;
    if (type != 0x8C && !pubdef) continue;
    size_t p = body;
    // An index takes two bytes when its first has the high bit set.
    auto skip_index = [&] { p += p < end && (base[p] & 0x80) ? 2 : 1; };
    if (pubdef) {
      skip_index();  // group
      if (p >= end) continue;
      const bool absolute = base[p] == 0;
      skip_index();  // segment
      if (absolute) p += 2;  // base frame
    }
    const size_t offset_bytes = type == 0x91 ? 4 : 2;
    while (p < end) {
      const size_t n = base[p];
      const size_t name = p + 1;
      if (name + n > end) break;
      const std::string_view text(reinterpret_cast<const char*>(base + name), n);
      out.push_back({static_cast<uint32_t>(name), static_cast<uint32_t>(n),
                     SymbolIndex::hash(0, match_key(text, name_limit))});
      p = name + n + (pubdef ? offset_bytes : 0);
      skip_index();  // type
    }
  }
}

}  // namespace doriduz
