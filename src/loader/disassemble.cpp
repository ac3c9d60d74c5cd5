/*
 * Renders machine code for reports, as hexadecimal pairs or as the text of one instruction. The
 * build picks one of two versions of the disassembling functions, so callers need no conditional
 * code of their own.
 */
#include "loader/disassemble.h"

#ifdef DORIDUZ_HAVE_CAPSTONE
#include <capstone/capstone.h>
#endif

#include "common/format.h"

namespace doriduz::loader {

std::string hex_bytes(const std::vector<uint8_t>& bytes, size_t count) {
  std::string s;
  for (size_t i = 0; i < count && i < bytes.size(); ++i) s += format(i ? " %02x" : "%02x", bytes[i]);
  return s;
}

#ifdef DORIDUZ_HAVE_CAPSTONE

bool disassembler_available() { return true; }

std::string disassemble(const std::vector<uint8_t>& bytes, uint32_t address, size_t& length) {
  length = 0;
  csh handle;
  if (bytes.empty() || cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK) return {};
  cs_insn* insn = nullptr;
  std::string text;
  // The count of 1 stops after the first instruction. Capstone allocates insn only when it decodes
  // something, so it is freed in this branch alone.
  if (cs_disasm(handle, bytes.data(), bytes.size(), address, 1, &insn) == 1) {
    text = insn->mnemonic;
    if (insn->op_str[0]) text += std::string(" ") + insn->op_str;
    length = insn->size;
    cs_free(insn, 1);
  }
  cs_close(&handle);
  return text;
}

#else

bool disassembler_available() { return false; }

std::string disassemble(const std::vector<uint8_t>&, uint32_t, size_t& length) {
  length = 0;
  return {};
}

#endif

}  // namespace doriduz::loader
