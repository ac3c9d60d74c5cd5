// 386 instructions as text: disassembled with the capstone library when the
// build found it (krxdump's listing, krxrun's fault reports), else only
// their bytes in hexadecimal. The linker itself never needs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace doriduz::disasm {

// True when built with capstone.
bool disassembler_available();

// A decoder of 32-bit code that keeps its state from one instruction to the
// next, for listings of a whole image.
class Disassembler {
 public:
  Disassembler();
  ~Disassembler();
  Disassembler(const Disassembler&) = delete;
  Disassembler& operator=(const Disassembler&) = delete;

  // False without capstone, or when the library could not be opened.
  bool ready() const;
  // The instruction at the start of `bytes` (at most `size` of them, code at
  // `address`): "mov eax, dword ptr [0x10]", with `length` its byte count;
  // for bytes that are no instruction (or a decoder that is not ready) an
  // empty text and length 0. Never reads beyond `size`.
  std::string decode(const uint8_t* bytes, size_t size, uint32_t address, size_t& length);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One instruction at the start of `bytes`, as Disassembler::decode.
std::string disassemble(const std::vector<uint8_t>& bytes, uint32_t address, size_t& length);

// "a1 10 00 00 00": the first `count` bytes.
std::string hex_bytes(const std::vector<uint8_t>& bytes, size_t count);
std::string hex_bytes(const uint8_t* bytes, size_t count);

}  // namespace doriduz::disasm
