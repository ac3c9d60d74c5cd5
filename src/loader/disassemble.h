// One 386 instruction as text, for fault reports: disassembled with the
// capstone library when the build found it, else its bytes in hexadecimal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace doriduz::loader {

// True when built with capstone.
bool disassembler_available();

// The instruction at the start of `bytes` (32-bit code at `address`):
// "mov eax, dword ptr [0x10]", with `length` its byte count; without
// capstone, or for bytes that are no instruction, an empty text and length 0.
std::string disassemble(const std::vector<uint8_t>& bytes, uint32_t address, size_t& length);

// "a1 10 00 00 00": the first `count` bytes.
std::string hex_bytes(const std::vector<uint8_t>& bytes, size_t count);

}  // namespace doriduz::loader
