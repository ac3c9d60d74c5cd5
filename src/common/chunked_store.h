// An append-only store whose elements never move: the lists of the link
// tables point into it. Chunks grow from a few elements to 2 MB, so a large
// store is a few hundred allocations and a small one stays small.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "common/heap.h"

namespace doriduz {

constexpr size_t kLargestChunk = size_t{2} << 20;

// A chunk of `bytes` that starts a cache line, so that an element of a line's
// size (a symbol) lies in one line rather than across two; free it with
// std::free.
inline void* allocate_store_chunk(size_t bytes) {
  constexpr size_t kLine = 64;
  void* p = std::aligned_alloc(kLine, (bytes + kLine - 1) & ~(kLine - 1));
  if (!p) throw std::bad_alloc();
  advise_heap_growth();
  return p;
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
      const size_t n = c + 1 == chunks_.size() ? used_ : chunks_[c].second;
      const volatile unsigned char* p = reinterpret_cast<const unsigned char*>(chunks_[c].first);
      for (size_t at = 0; at < n * sizeof(T); at += 64) seen ^= p[at];
    }
    (void)seen;
  }

  // Calls f(element) from the newest element to the oldest while it
  // returns true.
  template <typename F>
  void walk_newest_first(F f) const {
    for (size_t c = chunks_.size(); c-- > 0;) {
      const size_t n = c + 1 == chunks_.size() ? used_ : chunks_[c].second;
      for (size_t i = n; i-- > 0;)
        if (!f(static_cast<const T&>(chunks_[c].first[i]))) return;
    }
  }

  // Calls f(element) for every element, oldest first.
  template <typename F>
  void for_each(F f) {
    for (size_t c = 0; c < chunks_.size(); ++c) {
      const size_t n = c + 1 == chunks_.size() ? used_ : chunks_[c].second;
      for (size_t i = 0; i < n; ++i) f(chunks_[c].first[i]);
    }
  }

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
  static constexpr size_t kFirstElements = 32;

  void add_chunk() {
    chunks_.reserve(chunks_.size() + 1);
    size_t bytes = std::min((capacity_ == 0 ? kFirstElements : capacity_ * 2) * sizeof(T), kLargestChunk);
    T* p = static_cast<T*>(allocate_store_chunk(bytes));
    chunks_.emplace_back(p, bytes / sizeof(T));
    capacity_ = bytes / sizeof(T);
    used_ = 0;
  }

  std::vector<std::pair<T*, size_t>> chunks_;  // start, capacity
  size_t used_ = 0;      // elements in the last chunk
  size_t capacity_ = 0;  // capacity of the last chunk
  size_t size_ = 0;
};

// Blocks of bytes that live as long as the arena, or until it is rewound:
// taken from chunks that grow like a ChunkedStore's. A block larger than a
// chunk gets a chunk of its own. Rewinding gives every block back at once
// and keeps the chunks, which the blocks taken next fill again.
class ByteArena {
 public:
  ByteArena() = default;
  ByteArena(const ByteArena&) = delete;
  ByteArena& operator=(const ByteArena&) = delete;
  ~ByteArena() { clear(); }

  uint8_t* take(size_t length) {
    while (length > room_) {
      if (current_ + 1 < chunks_.size()) {
        // A chunk kept by a rewind: used when the block fits it.
        ++current_;
        here_ = chunks_[current_].first;
        room_ = chunks_[current_].second;
        continue;
      }
      size_t bytes = std::max(length, next_chunk_);
      uint8_t* p = static_cast<uint8_t*>(allocate_store_chunk(bytes));
      chunks_.emplace_back(p, bytes);
      current_ = chunks_.size() - 1;
      next_chunk_ = std::min(next_chunk_ * 2, kLargestChunk);
      here_ = p;
      room_ = bytes;
    }
    uint8_t* block = here_;
    here_ += length;
    room_ -= length;
    held_ += length;
    return block;
  }

  void swap(ByteArena& other) noexcept {
    chunks_.swap(other.chunks_);
    std::swap(current_, other.current_);
    std::swap(here_, other.here_);
    std::swap(room_, other.room_);
    std::swap(held_, other.held_);
    std::swap(next_chunk_, other.next_chunk_);
  }

  // Bytes in the blocks taken since the last rewind.
  size_t held() const { return held_; }

  void rewind() {
    held_ = 0;
    current_ = 0;
    here_ = chunks_.empty() ? nullptr : chunks_[0].first;
    room_ = chunks_.empty() ? 0 : chunks_[0].second;
  }

  void clear() {
    for (auto& chunk : chunks_) std::free(chunk.first);
    chunks_.clear();
    current_ = 0;
    here_ = nullptr;
    room_ = 0;
    held_ = 0;
    next_chunk_ = kFirstChunk;
  }

 private:
  static constexpr size_t kFirstChunk = size_t{16} << 10;
  std::vector<std::pair<uint8_t*, size_t>> chunks_;  // start, size
  size_t current_ = 0;  // the chunk blocks are taken from
  uint8_t* here_ = nullptr;
  size_t room_ = 0;
  size_t held_ = 0;
  size_t next_chunk_ = kFirstChunk;
};

}  // namespace doriduz
