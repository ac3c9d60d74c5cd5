/*
 * Turns bytes into hexadecimal text and single 32-bit x86 instructions into assembler text. With
 * capstone, the constructor acquires a handle and an instruction buffer that successive decodes
 * reuse, and a null state_ records that this failed. Without it, the same interface yields empty
 * text and length 0.
 */
#include "disasm/disassemble.h"

#include <algorithm>

#ifdef DORIDUZ_HAVE_CAPSTONE
#include <capstone/capstone.h>
#endif

#include "common/format.h"

namespace doriduz::disasm {

std::string hex_bytes(const uint8_t* bytes, size_t count) {
  std::string s;
  s.reserve(count * 3);
  for (size_t i = 0; i < count; ++i) s += format(i ? " %02x" : "%02x", bytes[i]);
  return s;
}

std::string hex_bytes(const std::vector<uint8_t>& bytes, size_t count) {
  // A count beyond the vector is cut to its size; the pointer overload has no such limit.
  return hex_bytes(bytes.data(), std::min(count, bytes.size()));
}

std::string disassemble(const std::vector<uint8_t>& bytes, uint32_t address, size_t& length) {
  Disassembler d;
  return d.decode(bytes.data(), bytes.size(), address, length);
}

#ifdef DORIDUZ_HAVE_CAPSTONE

bool disassembler_available() { return true; }

// One open handle and one instruction buffer, reused for every decode.
struct Disassembler::State {
  csh handle = 0;
  cs_insn* insn = nullptr;
};

Disassembler::Disassembler() : state_(std::make_unique<State>()) {
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &state_->handle) != CS_ERR_OK) {
    state_.reset();
    return;
  }
  state_->insn = cs_malloc(state_->handle);
  if (!state_->insn) {
    // State has no destructor that closes the handle, so it must be closed before reset drops it.
    cs_close(&state_->handle);
    state_.reset();
  }
}

Disassembler::~Disassembler() {
  if (!state_) return;
  cs_free(state_->insn, 1);
  cs_close(&state_->handle);
}

bool Disassembler::ready() const { return state_ != nullptr; }

std::string Disassembler::decode(const uint8_t* bytes, size_t size, uint32_t address, size_t& length) {
  length = 0;
  if (!state_ || size == 0) return {};
  const uint8_t* code = bytes;
  uint64_t at = address;
  // Capstone advances code, size and at, which are local copies, so the caller must step on by
  // length itself.
  if (!cs_disasm_iter(state_->handle, &code, &size, &at, state_->insn)) return {};
  std::string text = state_->insn->mnemonic;
  // An instruction without operands, such as ret, gets no trailing blank.
  if (state_->insn->op_str[0]) text.append(" ").append(state_->insn->op_str);
  length = state_->insn->size;
  return text;
}

#else

bool disassembler_available() { return false; }

struct Disassembler::State {};

Disassembler::Disassembler() = default;
Disassembler::~Disassembler() = default;
bool Disassembler::ready() const { return false; }

std::string Disassembler::decode(const uint8_t*, size_t, uint32_t, size_t& length) {
  length = 0;
  return {};
}

#endif

}  // namespace doriduz::disasm
