/*
 * Hands out blocks from a region of the emulated address space while the bookkeeping stays in host
 * maps. allocate fills the space behind a block with guard bytes; release and live_size verify
 * them before trusting an address, and check_all does so for the live blocks after a call returns.
 * Errors of the module leave as a RunFault exception. The Heap must be made before the runner
 * loads, since that is when regions are mapped.
 */
#include "loader/heap.h"

#include <vector>

#include "common/format.h"

namespace doriduz::loader {

namespace {
// Guard bytes after a block: up to the next multiple of 16, and 16 more.
uint32_t slot_for(uint32_t size) { return ((size + 15) & ~15u) + 16; }
}  // namespace

Heap::Heap(ModuleRunner& run) : run_(run) {
  run_.add_region(kBase, kSize, "runtime's heap");
  // The runner keeps this lambda and it holds `this`, so the Heap must stay alive and in place as
  // long as calls are run.
  run_.add_call_check([this](ModuleRunner&) { check_all(); });
}

uint32_t Heap::allocate(uint32_t size, uint32_t caller) {
  // Turning large sizes away first also keeps size + 15 in slot_for from wrapping.
  if (size > kSize - 32) return 0;
  // For size 20 this is 32 + 16 = 48 bytes, so 28 of them are guard.
  uint32_t slot = slot_for(size);
  uint32_t address = 0;
  // A freed slot of the smallest fitting length first, then fresh pages.
  auto reuse = free_slots_.lower_bound(slot);
  if (reuse != free_slots_.end()) {
    address = reuse->second;
    // The whole old slot is taken over without splitting, so the guard grows to fill what the new
    // size leaves.
    slot = reuse->first;
    free_slots_.erase(reuse);
  } else if (kBase + kSize - next_ >= slot) {
    address = next_;
    next_ += slot;
  } else {
    return 0;
  }
  // Replaces the record of a freed block at the same address.
  blocks_[address] = Block{size, slot, caller, true};
  std::vector<uint8_t> guard(slot - size, kGuardByte);
  run_.write_bytes(address + size, guard.data(), guard.size());
  return address;
}

void Heap::fault(const std::string& what, uint32_t caller) { throw RunFault(what, caller, false); }

uint32_t Heap::live_size(uint32_t address, const std::string& call, uint32_t caller) {
  auto it = blocks_.find(address);
  if (it == blocks_.end()) {
    // The nearest block below the address is the only one that can contain it; naming it helps to
    // find a pointer that was moved.
    auto below = blocks_.upper_bound(address);
    if (below != blocks_.begin()) {
      --below;
      if (address - below->first < below->second.slot)
        fault(format("%s: not a block of the heap but %u bytes into the %s block of %u bytes at 0x%08X", call.c_str(),
                     address - below->first, below->second.live ? "live" : "freed", below->second.size, below->first),
              caller);
    }
    fault(call + ": not a block of the heap", caller);
  }
  if (!it->second.live) fault(format("%s: a double free: the block of %u bytes was freed before", call.c_str(),
                                     it->second.size), caller);
  check_guard(address, it->second, call, caller, false);
  return it->second.size;
}

void Heap::release(uint32_t address, const std::string& call, uint32_t caller) {
  if (address == 0) return;
  live_size(address, call, caller);
  // live_size throws on a bad address, so the entry exists here and is live.
  Block& b = blocks_[address];
  b.live = false;
  free_slots_.emplace(b.slot, address);
}

// At the end of a call the fault is placed at the allocating call, since the write itself was not
// seen; otherwise at the call being served.
void Heap::check_guard(uint32_t address, const Block& b, const std::string& call, uint32_t caller,
                       bool at_call_end) {
  std::vector<uint8_t> guard(b.slot - b.size);
  if (!run_.read_bytes(address + b.size, guard.data(), guard.size())) fault(call + ": the heap is not mapped", caller);
  for (size_t i = 0; i < guard.size(); ++i) {
    if (guard[i] == kGuardByte) continue;
    uint32_t at = b.size + static_cast<uint32_t>(i);
    if (at_call_end)
      fault(format("a write past the block of %u bytes at 0x%08X that was allocated here: byte %u after its start is "
                   "0x%02X, not the guard byte 0x%02X (found when the call returned)",
                   b.size, address, at, guard[i], kGuardByte),
            b.caller);
    fault(format("%s: a write past the block of %u bytes: byte %u after its start is 0x%02X, not the guard byte 0x%02X",
                 call.c_str(), b.size, at, guard[i], kGuardByte),
          caller);
  }
}

void Heap::check_all() {
  for (const auto& [address, b] : blocks_)
    if (b.live) check_guard(address, b, "", 0, true);
}

size_t Heap::live_blocks() const {
  size_t n = 0;
  for (const auto& [address, b] : blocks_) n += b.live;
  return n;
}

}  // namespace doriduz::loader
