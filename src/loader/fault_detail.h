// What the runner saw when a call stopped without returning: the kind of
// fault, the memory access that caused it, the registers, the bytes of the
// faulting instruction and, for a runaway, the addresses of the last
// instructions. Plain data, filled by the runner and read by the fault report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace doriduz::loader {

struct Registers {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0, esp = 0, eip = 0, eflags = 0;
};

struct FaultDetail {
  enum class Kind {
    kNone,                // no detail recorded (built without the emulator)
    kRead,                // a memory read the images do not allow
    kWrite,               // a memory write the images do not allow
    kFetch,               // an instruction fetch the images do not allow
    kInvalidInstruction,  // bytes that are no instruction
    kCpuException,        // a processor exception or software interrupt (exception holds its number)
    kRunaway,             // the instruction limit (or the time limit) ran out
    kOther,               // any other error of the emulator (text in emulator_error)
  };
  Kind kind = Kind::kNone;
  bool protection = false;  // the page is mapped but forbids the access
  uint32_t access_address = 0;
  uint32_t access_size = 0;
  int exception = -1;
  std::string emulator_error;
  bool have_registers = false;
  Registers registers;
  // ESP when the call was entered: the frames of the call lie between the
  // faulting ESP and this.
  uint32_t entry_esp = 0;
  // Up to 15 bytes at EIP (fewer when the rest cannot be read).
  std::vector<uint8_t> code;
  // Runaway: the addresses of the last instructions run, oldest first, and
  // the instruction limit that ran out.
  std::vector<uint32_t> recent;
  uint64_t limit = 0;
};

// One line: "invalid memory read of 4 bytes at 0x00000010", "invalid
// instruction", "divide error (exception 0)", "no return within N
// instructions (or 10 seconds)".
std::string fault_kind_text(const FaultDetail& d);

}  // namespace doriduz::loader
