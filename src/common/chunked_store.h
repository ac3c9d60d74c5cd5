// An append-only store whose elements never move: the lists of the link
// tables point into it. Chunks grow from a few elements to 2 MB; a chunk of
// 2 MB is aligned to a huge page and offered to the system as one, so a
// large link fills its symbols with a few hundred page faults rather than
// thousands, and look-ups that jump across them miss the TLB less.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace doriduz {

template <typename T>
class ChunkedStore {
 public:
  ChunkedStore() = default;
  ChunkedStore(const ChunkedStore&) = delete;
  ChunkedStore& operator=(const ChunkedStore&) = delete;
  ~ChunkedStore() { clear(); }

  // A new value-initialised element at the end.
  T& emplace_back() {
    if (used_ == capacity_) add_chunk();
    T* p = new (chunks_.back().first + used_) T();
    ++used_;
    ++size_;
    return *p;
  }

  size_t size() const { return size_; }

  void clear() {
    for (size_t c = 0; c < chunks_.size(); ++c) {
      size_t n = c + 1 == chunks_.size() ? used_ : chunks_[c].second;
      for (size_t i = 0; i < n; ++i) chunks_[c].first[i].~T();
      std::free(chunks_[c].first);
    }
    chunks_.clear();
    used_ = capacity_ = size_ = 0;
  }

 private:
  static constexpr size_t kHugePage = size_t{2} << 20;
  static constexpr size_t kFirstElements = 32;

  void add_chunk() {
    chunks_.reserve(chunks_.size() + 1);
    size_t elements = capacity_ == 0 ? kFirstElements : capacity_ * 2;
    size_t bytes = elements * sizeof(T);
    void* p = nullptr;
    if (bytes >= kHugePage) {
      bytes = (sizeof(T) + kHugePage - 1) / kHugePage * kHugePage;
      elements = bytes / sizeof(T);
      p = std::aligned_alloc(kHugePage, bytes);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
      if (p) madvise(p, bytes, MADV_HUGEPAGE);  // only a hint
#endif
    } else {
      p = std::malloc(bytes);
    }
    if (!p) throw std::bad_alloc();
    chunks_.emplace_back(static_cast<T*>(p), elements);
    capacity_ = elements;
    used_ = 0;
  }

  std::vector<std::pair<T*, size_t>> chunks_;  // start, capacity
  size_t used_ = 0;      // elements in the last chunk
  size_t capacity_ = 0;  // capacity of the last chunk
  size_t size_ = 0;
};

}  // namespace doriduz
