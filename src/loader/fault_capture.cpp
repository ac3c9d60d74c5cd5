// Built only with the emulator: without it nothing runs, and nothing faults.
#ifdef DORIDUZ_HAVE_UNICORN

#include "loader/fault_capture.h"

#include <algorithm>

namespace doriduz::loader {

namespace {

// Ten seconds for each start of the emulator; run() may start it twice, so a call can take about
// double that.
constexpr uint64_t kTimeoutMicroseconds = 10'000'000;

uint32_t read_register(uc_engine* uc, int id) {
  uint32_t v = 0;
  uc_reg_read(uc, id, &v);
  return v;
}

}  // namespace

void FaultCapture::install(uc_engine* uc) {
  // The range from 1 to 0 is empty, which Unicorn takes as every address. `this` goes along as
  // user data, so the object must not move or die while the hooks are in place.
  uc_hook_add(uc, &memory_hook_, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&on_invalid_memory), this, 1, 0);
  uc_hook_add(uc, &interrupt_hook_, UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), this, 1, 0);
}

bool FaultCapture::on_invalid_memory(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                                     void* user) {
  auto* self = static_cast<FaultCapture*>(user);
  self->memory_fault_ = true;
  self->memory_type_ = type;
  self->memory_address_ = static_cast<uint32_t>(address);
  self->memory_size_ = static_cast<uint32_t>(size);
  return false;  // the access stays refused: the emulation stops with its error
}

// Software interrupts and processor exceptions (divide error, breakpoint,
// general protection): a module has no handler for any of them here, so the
// call ends at the instruction.
// A trap (int3, into, int n) leaves EIP behind its instruction: the report
// moves it back to the instruction that trapped.
void FaultCapture::on_interrupt(uc_engine* uc, uint32_t number, void* user) {
  auto* self = static_cast<FaultCapture*>(user);
  // The first exception of a run is kept; run() sets the field back to -1.
  if (self->exception_ >= 0) return;
  self->exception_ = static_cast<int>(number);
  self->trap_length_ = 0;
  uint32_t eip = read_register(uc, UC_X86_REG_EIP);
  uint8_t before[2] = {};
  // The guard keeps eip - 2 from wrapping below zero. If the bytes cannot be read, the trap length
  // stays 0 and EIP is reported unchanged.
  if (eip >= 2 && uc_mem_read(uc, eip - 2, before, 2) == UC_ERR_OK) {
    // An int3 (CC) at 0x1000 leaves EIP at 0x1001, so the length is 1; CD 80 gives 2. Vectors
    // below 32 other than 3 are not matched as int n, because the processor raises such numbers
    // itself with EIP still on the faulting instruction.
    if ((number == 3 && before[1] == 0xCC) || (number == 4 && before[1] == 0xCE))
      self->trap_length_ = 1;
    else if ((number == 3 || number >= 32) && before[0] == 0xCD && before[1] == number)
      self->trap_length_ = 2;
  }
  uc_emu_stop(uc);
}

void FaultCapture::on_tail(uc_engine*, uint64_t address, uint32_t, void* user) {
  auto* self = static_cast<FaultCapture*>(user);
  // ring_count_ counts every traced instruction and only the index wraps, so detail() can tell how
  // many slots are filled and which is the oldest.
  self->ring_[self->ring_count_++ % kTail] = static_cast<uint32_t>(address);
}

// Runs in two stretches, so that the costly hook on each instruction covers only the last kTail of
// them. If kTail were 16, a limit of 100 would run 84 instructions freely and 16 traced.
uc_err FaultCapture::run(uc_engine* uc, uint64_t begin, uint64_t until, uint64_t limit,
                         const std::function<bool()>& stopped_by_owner) {
  memory_fault_ = false;
  exception_ = -1;
  ring_count_ = 0;
  entry_esp_ = read_register(uc, UC_X86_REG_ESP);
  // The count 0 means no limit to the emulator: a limit within the tail is
  // run under the hook from the start.
  uint64_t untraced = limit > kTail ? limit - kTail : 0;
  uc_err e = UC_ERR_OK;
  if (untraced > 0) {
    e = uc_emu_start(uc, begin, until, kTimeoutMicroseconds, static_cast<size_t>(untraced));
    // uc_emu_stop makes the emulator return UC_ERR_OK, so a recorded exception is turned into an
    // error here; detail() would otherwise take it for a runaway. Asking the owner keeps the
    // second stretch from resuming a call it has stopped.
    if (e != UC_ERR_OK || exception_ >= 0 || stopped_by_owner()) return exception_ >= 0 ? UC_ERR_EXCEPTION : e;
    uint32_t eip = read_register(uc, UC_X86_REG_EIP);
    if (eip == until) return e;
    begin = eip;
  }
  uc_hook tail{};
  uc_hook_add(uc, &tail, UC_HOOK_CODE, reinterpret_cast<void*>(&on_tail), this, 1, 0);
  e = uc_emu_start(uc, begin, until, kTimeoutMicroseconds, static_cast<size_t>(limit - untraced));
  // Removed again so that the first stretch of the next run is not traced.
  uc_hook_del(uc, tail);
  return exception_ >= 0 && e == UC_ERR_OK ? UC_ERR_EXCEPTION : e;
}

// Expects the result of run(). UC_ERR_OK is reported as a runaway, so it is meant for a call that
// used up its limit, not for one that finished.
FaultDetail FaultCapture::detail(uc_engine* uc, uc_err e, uint64_t limit) const {
  FaultDetail d;
  Registers& r = d.registers;
  r.eax = read_register(uc, UC_X86_REG_EAX);
  r.ebx = read_register(uc, UC_X86_REG_EBX);
  r.ecx = read_register(uc, UC_X86_REG_ECX);
  r.edx = read_register(uc, UC_X86_REG_EDX);
  r.esi = read_register(uc, UC_X86_REG_ESI);
  r.edi = read_register(uc, UC_X86_REG_EDI);
  r.ebp = read_register(uc, UC_X86_REG_EBP);
  r.esp = read_register(uc, UC_X86_REG_ESP);
  r.eip = read_register(uc, UC_X86_REG_EIP);
  if (e != UC_ERR_OK && exception_ >= 0) r.eip -= trap_length_;
  r.eflags = read_register(uc, UC_X86_REG_EFLAGS);
  d.have_registers = true;
  d.entry_esp = entry_esp_;
  // An x86 instruction has at most 15 bytes. Reading them singly keeps those before the end of
  // mapped memory, and EIP must already be moved back to the trap.
  for (uint32_t i = 0; i < 15; ++i) {
    uint8_t b = 0;
    if (uc_mem_read(uc, uint64_t{r.eip} + i, &b, 1) != UC_ERR_OK) break;
    d.code.push_back(b);
  }
  if (e == UC_ERR_OK) {
    d.kind = FaultDetail::Kind::kRunaway;
    d.limit = limit;
    uint64_t n = std::min<uint64_t>(ring_count_, kTail);
    // Walks from the oldest kept address to the newest; a run shorter than kTail gives just the
    // addresses it has.
    for (uint64_t i = ring_count_ - n; i < ring_count_; ++i) d.recent.push_back(ring_[i % kTail]);
    return d;
  }
  if (exception_ >= 0) {
    d.kind = FaultDetail::Kind::kCpuException;
    d.exception = exception_;
    return d;
  }
  if (memory_fault_) {
    switch (memory_type_) {
      case UC_MEM_WRITE_UNMAPPED:
      case UC_MEM_WRITE_PROT:
        d.kind = FaultDetail::Kind::kWrite;
        break;
      case UC_MEM_FETCH_UNMAPPED:
      case UC_MEM_FETCH_PROT:
        d.kind = FaultDetail::Kind::kFetch;
        break;
      default:
        d.kind = FaultDetail::Kind::kRead;
        break;
    }
    d.protection = memory_type_ == UC_MEM_READ_PROT || memory_type_ == UC_MEM_WRITE_PROT ||
                   memory_type_ == UC_MEM_FETCH_PROT;
    d.access_address = memory_address_;
    d.access_size = memory_size_;
    return d;
  }
  // Reached when neither hook recorded anything, so the emulator's error code is the only evidence
  // left.
  d.kind = e == UC_ERR_INSN_INVALID ? FaultDetail::Kind::kInvalidInstruction : FaultDetail::Kind::kOther;
  d.emulator_error = uc_strerror(e);
  return d;
}

}  // namespace doriduz::loader

#endif
