// The heap that the built-in runtime's malloc, calloc, realloc and free
// serve from: pages of its own in the module's address space, with the
// bookkeeping on the host side so that a module cannot damage it. Every
// block is followed by guard bytes, checked when the block is freed or
// resized and after each call; a double free, a free of a pointer that is
// no block, and a changed guard byte are faults naming the call.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "loader/module_runner.h"

namespace doriduz::loader {

class Heap {
 public:
  static constexpr uint32_t kBase = 0x01000000;
  static constexpr uint32_t kSize = 0x01000000;
  static constexpr uint8_t kGuardByte = 0xFD;

  // Registers the heap's pages and its check after each call with the runner.
  explicit Heap(ModuleRunner& run);

  // A block of `size` bytes at a multiple of 16, or 0 when the heap is full.
  // `caller` is the return address of the call that asks (for reports).
  uint32_t allocate(uint32_t size, uint32_t caller);
  // Frees a block; `call` ("free(0x01000010)") and `caller` name the call in
  // a fault. 0 is ignored.
  void release(uint32_t address, const std::string& call, uint32_t caller);
  // The size of the live block at `address`, checked as release checks it.
  uint32_t live_size(uint32_t address, const std::string& call, uint32_t caller);
  // Checks the guard bytes of every live block: a fault at the return
  // address of the call that allocated the first damaged one.
  void check_all();

  size_t live_blocks() const;

 private:
  struct Block {
    uint32_t size;      // as asked for
    uint32_t slot;      // bytes from the block's address to the next block's
    uint32_t caller;    // return address of the allocating call
    bool live;
  };
  void check_guard(uint32_t address, const Block& b, const std::string& call, uint32_t caller, bool at_call_end);
  [[noreturn]] void fault(const std::string& what, uint32_t caller);

  ModuleRunner& run_;
  std::map<uint32_t, Block> blocks_;  // address -> block, live or freed
  std::multimap<uint32_t, uint32_t> free_slots_;  // slot length -> address
  uint32_t next_ = kBase;
};

}  // namespace doriduz::loader
