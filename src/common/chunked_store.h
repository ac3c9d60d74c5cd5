// An append-only store whose elements never move: the lists of the link
// tables point into it. Chunks grow from a few elements to a huge page
// (2 MB, aligned to one and offered to the system as one, see huge_pages.h),
// so a large link fills its symbols with a few hundred page faults rather
// than thousands, and look-ups that jump across them miss the TLB less.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "common/huge_pages.h"

namespace doriduz {

// A chunk of at least `bytes`: one of a huge page or more is taken in whole
// huge pages (one page from the pool; more, fresh), a smaller one from
// malloc. `bytes` becomes its size; give it back with release_store_chunk.
inline void* allocate_store_chunk(size_t& bytes) {
  if (bytes > kHugePage) {
    bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    return take_huge_pages(bytes);
  }
  if (bytes == kHugePage) return take_huge_chunk();
  void* p = std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

inline void release_store_chunk(void* chunk, size_t bytes) {
  if (bytes >= kHugePage)
    give_huge_pages(chunk, bytes);
  else
    std::free(chunk);
}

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

  // Reads every cache line of the store once, front to back (a stream the
  // processor fetches ahead by itself): a walk of lists that jump across a
  // store that fits the cache then finds its elements there.
  void bring_into_cache() const {
    unsigned char seen = 0;
    for (size_t c = 0; c < chunks_.size(); ++c) {
      const size_t n = c + 1 == chunks_.size() ? used_ : chunks_[c].capacity;
      const volatile unsigned char* p = reinterpret_cast<const unsigned char*>(chunks_[c].first);
      for (size_t at = 0; at < n * sizeof(T); at += 64) seen ^= p[at];
    }
    (void)seen;
  }

  void clear() {
    for (size_t c = 0; c < chunks_.size(); ++c) {
      size_t n = c + 1 == chunks_.size() ? used_ : chunks_[c].capacity;
      for (size_t i = 0; i < n; ++i) chunks_[c].first[i].~T();
      release_store_chunk(chunks_[c].first, chunks_[c].bytes);
    }
    chunks_.clear();
    used_ = capacity_ = size_ = 0;
  }

 private:
  static constexpr size_t kFirstElements = 32;

  struct Chunk {
    T* first;
    size_t capacity;  // elements
    size_t bytes;     // as allocated
  };

  void add_chunk() {
    chunks_.reserve(chunks_.size() + 1);
    size_t bytes = std::min((capacity_ == 0 ? kFirstElements : capacity_ * 2) * sizeof(T), kHugePage);
    T* p = static_cast<T*>(allocate_store_chunk(bytes));
    chunks_.push_back({p, bytes / sizeof(T), bytes});
    capacity_ = bytes / sizeof(T);
    used_ = 0;
  }

  std::vector<Chunk> chunks_;
  size_t used_ = 0;      // elements in the last chunk
  size_t capacity_ = 0;  // capacity of the last chunk
  size_t size_ = 0;
};

// Blocks of bytes that live as long as the arena: taken from chunks that
// grow like a ChunkedStore's, given back all at once. A block larger than a
// chunk gets a chunk of its own.
class ByteArena {
 public:
  ByteArena() = default;
  ByteArena(const ByteArena&) = delete;
  ByteArena& operator=(const ByteArena&) = delete;
  ~ByteArena() { clear(); }

  uint8_t* take(size_t length) {
    if (length > room_) {
      size_t bytes = std::max(length, next_chunk_);
      uint8_t* p = static_cast<uint8_t*>(allocate_store_chunk(bytes));
      chunks_.push_back({p, bytes});
      next_chunk_ = std::min(next_chunk_ * 2, kHugePage);
      here_ = p;
      room_ = bytes;
    }
    uint8_t* block = here_;
    here_ += length;
    room_ -= length;
    return block;
  }

  void clear() {
    for (const Chunk& c : chunks_) release_store_chunk(c.first, c.bytes);
    chunks_.clear();
    here_ = nullptr;
    room_ = 0;
    next_chunk_ = kFirstChunk;
  }

 private:
  static constexpr size_t kFirstChunk = size_t{16} << 10;
  struct Chunk {
    uint8_t* first;
    size_t bytes;
  };
  std::vector<Chunk> chunks_;
  uint8_t* here_ = nullptr;
  size_t room_ = 0;
  size_t next_chunk_ = kFirstChunk;
};

}  // namespace doriduz
