// The runner's side of fault reports on the unicorn emulator: hooks that note
// an invalid memory access or a processor exception, a call run that records
// the last instructions once the instruction limit is near, and the state
// read at the stop. Only module_runner.cpp uses it.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <functional>

#include "loader/fault_detail.h"

namespace doriduz::loader {

class FaultCapture {
 public:
  // The instructions recorded before the limit runs out. Only this tail of a
  // call runs under a code hook; the rest runs at full speed.
  static constexpr uint32_t kTail = 4096;

  // Adds the hooks for invalid memory and processor exceptions. Once per
  // engine, after the images are mapped.
  void install(uc_engine* uc);

  // Runs from `begin` until `until` with at most `limit` instructions and a
  // time limit: first limit - kTail instructions without a code hook, then,
  // when the call has neither returned nor been stopped (`stopped_by_owner`,
  // e.g. an import stub that threw), the last kTail under a hook that records
  // their addresses. A processor exception stops the emulation and gives
  // UC_ERR_EXCEPTION.
  uc_err run(uc_engine* uc, uint64_t begin, uint64_t until, uint64_t limit,
             const std::function<bool()>& stopped_by_owner);

  // The detail of a stop with error `e`, or of a runaway when e is UC_ERR_OK.
  FaultDetail detail(uc_engine* uc, uc_err e, uint64_t limit) const;

 private:
  static bool on_invalid_memory(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user);
  static void on_interrupt(uc_engine* uc, uint32_t number, void* user);
  static void on_tail(uc_engine*, uint64_t address, uint32_t, void* user);

  uc_hook memory_hook_{}, interrupt_hook_{};
  // The last invalid access of the current call.
  bool memory_fault_ = false;
  uc_mem_type memory_type_ = UC_MEM_READ;
  uint32_t memory_address_ = 0, memory_size_ = 0;
  int exception_ = -1;
  uint32_t trap_length_ = 0;  // bytes of the trapping instruction before EIP
  uint32_t entry_esp_ = 0;
  // Ring buffer of the tail's instruction addresses.
  std::array<uint32_t, kTail> ring_{};
  uint64_t ring_count_ = 0;
};

}  // namespace doriduz::loader
