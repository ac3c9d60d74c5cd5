// The reader thread: fills a ring of slots, one file each, in job order, at
// most kSlots files ahead of the taker.
#include "objread/read_ahead.h"

#include <algorithm>

#include "common/files.h"
#include "deffile/deffile.h"
#include "objread/objread.h"

namespace doriduz {

ReadAhead::ReadAhead(std::vector<Job> jobs) : jobs_(std::move(jobs)) {
  thread_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead() {
  stop_.store(true);
  consumed_.fetch_add(1);  // a changed value wakes a reader waiting for a free slot
  consumed_.notify_all();
  thread_.join();
  // Files read and never taken are closed here.
  for (uint32_t i = next_, end = produced_.load(); i < end; ++i) {
    AheadFile& f = slots_[i % kSlots];
    if (f.fd >= 0) close_file(f.fd);
  }
}

void ReadAhead::run() {
  for (uint32_t i = 0; i < jobs_.size(); ++i) {
    uint32_t taken = consumed_.load();
    if (i - taken >= kSlots || held_bytes_.load() > kHeldBytes) {
      const uint32_t wake_at = taken + (i - taken + 1) / 2;
      reader_wakes_at_.store(wake_at);
      for (;;) {
        taken = consumed_.load();
        if (stop_.load()) return;
        if (taken - wake_at < (1u << 31)) break;  // taken >= wake_at, counting round
        consumed_.wait(taken);
      }
      reader_wakes_at_.store(0);
    }
    if (stop_.load()) return;
    const Job& job = jobs_[i];
    AheadFile& f = slots_[i % kSlots];
    f.search_path = job.search_path;
    f.fd = -1;
    f.open_result = open_on_search_path(job.file_name, f.search_path, true, f.fd);
    f.seek_result = 0;
    f.size = job.size;
    f.bytes_read = false;
    f.read_failed = false;
    f.closed = false;
    f.close_result = 0;
    if (f.open_result == 0) {
      if (job.size == 0) f.seek_result = seek_file(f.fd, 0, SeekOrigin::End, f.size);
      if (f.seek_result == 0 && f.size > 0 && f.size <= std::min(kLargestFile, kMaxObjectFileSize)) {
        f.bytes.resize(static_cast<size_t>(f.size));
        size_t got = 0;
        if (read_at(f.fd, 0, f.bytes.data(), f.bytes.size(), got) != 0 || got < f.bytes.size())
          f.read_failed = true;
        else
          f.bytes_read = true;
        held_bytes_.fetch_add(f.bytes.size());
      }
      if (f.bytes_read) {
        f.close_result = close_file(f.fd);
        f.fd = -1;
        f.closed = true;
      }
    }
    f.has_targets = job.externals != nullptr;
    if (f.has_targets) copy_external_targets(*job.externals, f.targets);
    produced_.store(i + 1);
    uint32_t want = taker_wakes_at_.load();
    if (want != 0 && i + 1 >= want) produced_.notify_one();
  }
}

bool ReadAhead::take(const ObjectModule& module, AheadFile& out) {
  if (next_ >= jobs_.size() || jobs_[next_].module != &module) return false;
  if (produced_.load() <= next_) {
    taker_wakes_at_.store(next_ + 1);
    for (;;) {
      uint32_t ready = produced_.load();
      if (ready > next_) break;
      produced_.wait(ready);
    }
    taker_wakes_at_.store(0);
  }
  AheadFile& f = slots_[next_ % kSlots];
  out.open_result = f.open_result;
  out.fd = f.fd;
  out.search_path.swap(f.search_path);
  out.seek_result = f.seek_result;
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
  out.has_targets = f.has_targets;
  out.targets.swap(f.targets);
  ++next_;
  consumed_.store(next_);
  uint32_t want = reader_wakes_at_.load();
  if (want != 0 && next_ >= want) consumed_.notify_one();
  return true;
}

}  // namespace doriduz
