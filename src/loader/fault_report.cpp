/*
 * Turns the record of a stopped call into text: one line that names the fault, and a block of
 * lines with the instruction, the registers and a backtrace. fault_report builds the block,
 * calling add_runaway when the instruction limit ran out and frame_chain for the return addresses.
 * Registers and instruction bytes come from the snapshot in the detail, but stack words are read
 * from the runner's memory while the report is made, so it has to be made before another call
 * writes over the stack. Such a read throws outside mapped memory, and the code here catches that
 * and keeps what it has so far.
 */
#include "loader/fault_report.h"

#include <algorithm>
#include <map>

#include "common/format.h"
#include "disasm/disassemble.h"

namespace doriduz::loader {

namespace {

// Bounds the walk on a deep recursion; a return address taken from the top of the stack counts
// towards it.
constexpr int kMaxFrames = 64;

// The numbers are x86 exception vectors. Those without a case of their own, such as 2 or 18, get
// the general name, and the caller prints the number beside it.
const char* exception_name(int n) {
  switch (n) {
    case 0: return "divide error";
    case 1: return "debug exception";
    case 3: return "breakpoint";
    case 4: return "overflow";
    case 5: return "bound range exceeded";
    case 6: return "invalid opcode";
    case 7: return "no math coprocessor";
    case 8: return "double fault";
    case 10: return "invalid task state segment";
    case 11: return "segment not present";
    case 12: return "stack-segment fault";
    case 13: return "general protection fault";
    case 14: return "page fault";
    case 16: return "x87 floating-point error";
    case 17: return "alignment check";
    case 19: return "SIMD floating-point exception";
    default: return "processor exception";
  }
}

// True for an address in the code image of any loaded module.
bool in_code(const ModuleRunner& run, uint32_t address) {
  // Testing address >= base first keeps the subtraction from wrapping, and comparing the
  // difference with the length avoids a base + length that could overflow.
  for (size_t m = 0; m < run.module_count(); ++m)
    if (address >= run.code_base(m) && address - run.code_base(m) < run.image(m).code_length) return true;
  return false;
}

// The code image offset of an address within its module's code image.
uint32_t code_offset(const ModuleRunner& run, uint32_t address) {
  for (size_t m = 0; m < run.module_count(); ++m)
    if (address >= run.code_base(m) && address - run.code_base(m) < run.image(m).code_length)
      return address - run.code_base(m);
  // Also the answer for an address outside the code images, the same as for the first byte of one,
  // so callers ask in_code first.
  return 0;
}

// The name of the procedure an address lies in, for grouping a runaway's
// instructions: the nearest symbol, else the region.
std::string group_of(const ModuleRunner& run, const Symbols& symbols, uint32_t address) {
  std::string name;
  uint32_t distance = 0;
  bool code = false;
  // A symbol counts only when it is a code symbol; a data symbol that happens to be nearest would
  // give the group a misleading name.
  if (symbols.symbol_at(run, address, name, distance, &code) && code) return name;
  if (in_code(run, address)) return "the code image";
  return symbols.describe(run, address);
}

// Sums up the recorded tail in two ways: by procedure, with the address range each one covered,
// and by single address. At most four procedures and three addresses are printed.
void add_runaway(std::vector<std::string>& lines, ModuleRunner& run, const FaultDetail& d, const Symbols& symbols) {
  if (d.recent.empty()) return;
  struct Group {
    // low starts at the maximum and high at zero, so the first address replaces both.
    uint32_t low = 0xFFFFFFFF, high = 0;
    size_t count = 0;
  };
  std::map<std::string, Group> groups;
  std::map<uint32_t, size_t> counts;
  for (uint32_t a : d.recent) {
    Group& g = groups[group_of(run, symbols, a)];
    g.low = std::min(g.low, a);
    g.high = std::max(g.high, a);
    ++g.count;
    ++counts[a];
  }
  // A map is ordered by its key, so the groups are copied to a vector to sort them by count. The
  // stable sort leaves equal counts in name order, which keeps the report the same from run to
  // run.
  std::vector<std::pair<std::string, Group>> by_count(groups.begin(), groups.end());
  std::stable_sort(by_count.begin(), by_count.end(),
                   [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
  const size_t n = d.recent.size();
  for (size_t i = 0; i < by_count.size() && i < 4; ++i) {
    const auto& [name, g] = by_count[i];
    // Only the first line carries the label; the padding to 13 columns lines up the others below
    // it. The upper address is where the highest instruction starts, not where it ends.
    lines.push_back(format("  %-13s%s: 0x%08X-0x%08X (%s to %s), %zu of the last %zu instructions",
                           i == 0 ? "looping in:" : "", name.c_str(), g.low, g.high,
                           symbols.short_name(run, g.low).c_str(), symbols.short_name(run, g.high).c_str(),
                           g.count, n));
  }
  // Equal counts stay in address order, so in a tight loop whose instructions ran equally often
  // the three lowest addresses are shown.
  std::vector<std::pair<uint32_t, size_t>> hottest(counts.begin(), counts.end());
  std::stable_sort(hottest.begin(), hottest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (size_t i = 0; i < hottest.size() && i < 3; ++i)
    lines.push_back(format("  %-13s0x%08X %s (%zu times)", i == 0 ? "hottest:" : "", hottest[i].first,
                           symbols.short_name(run, hottest[i].first).c_str(), hottest[i].second));
}

// True when a call instruction ends just before `ret`: call rel32, or an
// indirect call through a register or through memory at a register, a
// register plus a displacement, or an absolute address.
bool after_call(ModuleRunner& run, uint32_t ret) {
  // Six bytes is the longest call form tested below; with fewer before `ret` the reads would leave
  // the code image.
  if (!in_code(run, ret) || code_offset(run, ret) < 6) return false;
  uint8_t b[6];
  try {
    // Two overlapping words cover the six bytes: b[0] to b[3] are ret-6 to ret-3, and the upper
    // half of the second word gives b[4] and b[5], ret-2 and ret-1.
    uint32_t low = run.read_u32(ret - 6), high = run.read_u32(ret - 4);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(low >> (8 * i));
    b[4] = static_cast<uint8_t>(high >> 16);
    b[5] = static_cast<uint8_t>(high >> 24);
  } catch (const std::exception&) {
    return false;
  }
  // The middle three bits of the ModRM byte extend opcode FF; the value 2 there is a near indirect
  // call. 0xD0 (call eax) & 0x38 is 0x10, so it passes.
  auto modrm_call = [](uint8_t m) { return (m & 0x38) == 0x10; };  // FF /2
  if (b[1] == 0xE8) return true;                                     // call rel32
  if (b[4] == 0xFF && modrm_call(b[5]) && (b[5] >> 6) == 3) return true;  // call reg
  // Call through [reg], two bytes long. With mode 0, register field 4 means a SIB byte follows and
  // 5 a 32-bit address, so neither can end here.
  if (b[4] == 0xFF && modrm_call(b[5]) && (b[5] >> 6) == 0 && (b[5] & 7) != 4 && (b[5] & 7) != 5) return true;
  if (b[3] == 0xFF && modrm_call(b[4]) && (b[4] >> 6) == 1 && (b[4] & 7) != 4) return true;  // [reg+disp8]
  if (b[0] == 0xFF && modrm_call(b[1]) && (((b[1] >> 6) == 2 && (b[1] & 7) != 4) || b[1] == 0x15))
    return true;  // [reg+disp32], [disp32]
  return false;
}

}  // namespace

std::string fault_kind_text(const FaultDetail& d) {
  using Kind = FaultDetail::Kind;
  // An exception number from 32 up is reported as a software interrupt: 128 gives "software
  // interrupt 0x80", while 0 gives "divide error (exception 0)".
  switch (d.kind) {
    case Kind::kRead:
    case Kind::kWrite:
    case Kind::kFetch:
      return format("%s memory %s of %u byte%s at 0x%08X%s", d.protection ? "forbidden" : "invalid",
                    d.kind == Kind::kRead ? "read" : d.kind == Kind::kWrite ? "write" : "fetch", d.access_size,
                    d.access_size == 1 ? "" : "s", d.access_address, d.protection ? "" : " (not mapped)");
    case Kind::kInvalidInstruction:
      return "invalid instruction";
    case Kind::kCpuException:
      if (d.exception >= 32) return format("software interrupt 0x%02X", static_cast<unsigned>(d.exception));
      return format("%s (exception %d)", exception_name(d.exception), d.exception);
    case Kind::kRunaway:
      return format("no return within %llu instructions (or 10 seconds)", static_cast<unsigned long long>(d.limit));
    case Kind::kOther:
      return "emulation failed: " + d.emulator_error;
    case Kind::kNone:
      break;
  }
  return "fault";
}

std::vector<uint32_t> frame_chain(ModuleRunner& run, const FaultDetail& d) {
  std::vector<uint32_t> frames;
  if (!d.have_registers) return frames;
  uint32_t ebp = d.registers.ebp;
  // ESP at the stop is the lower bound for the whole walk: live frames lie at or above it.
  const uint32_t low = d.registers.esp;
  // A fetch from outside the code image right after a call (through a bad
  // pointer) has the call's return address on top of the stack.
  if (d.kind == FaultDetail::Kind::kFetch && !in_code(run, d.registers.eip) && low + 4 <= d.entry_esp) {
    try {
      uint32_t top = run.read_u32(low);
      if (after_call(run, top)) frames.push_back(top);
    } catch (const std::exception&) {
    }
  }
  while (frames.size() < kMaxFrames) {
    // The second test keeps both 4-byte reads below 4 GB. The third admits a frame whose return
    // address lies exactly at entry_esp, which is the outermost one.
    if (ebp < low || ebp > 0xFFFFFFF7u || ebp + 4 > d.entry_esp) break;
    uint32_t next = 0, ret = 0;
    try {
      next = run.read_u32(ebp);
      ret = run.read_u32(ebp + 4);
    } catch (const std::exception&) {
      break;
    }
    // The outermost frame returns to the loader's stub page, not to a code image, so a complete
    // walk ends here.
    if (!in_code(run, ret)) break;
    frames.push_back(ret);
    // Callers' frames lie higher on the stack, so a link that is equal or lower would loop; the
    // address just found is still kept.
    if (next <= ebp) break;
    ebp = next;
  }
  return frames;
}

std::vector<std::string> fault_report(ModuleRunner& run, const FaultDetail& d, const Symbols& symbols) {
  std::vector<std::string> lines;
  // Without registers there is nothing to show, and the fault line from fault_kind_text has to
  // stand alone.
  if (!d.have_registers) return lines;
  const Registers& r = d.registers;
  size_t length = 0;
  std::string text = disasm::disassemble(d.code, r.eip, length);
  // Three cases: no bytes could be read at EIP, bytes that do not disassemble (a few are shown
  // raw), and a decoded instruction with its own bytes.
  if (d.code.empty())
    lines.push_back(format("  instruction: 0x%08X  (not readable)", r.eip));
  else if (text.empty())
    lines.push_back(format("  instruction: 0x%08X  bytes %s", r.eip, disasm::hex_bytes(d.code, 8).c_str()));
  else
    lines.push_back(format("  instruction: 0x%08X  %s  (%s)", r.eip, text.c_str(), disasm::hex_bytes(d.code, length).c_str()));
  lines.push_back(format("  registers:   EAX=%08X EBX=%08X ECX=%08X EDX=%08X ESI=%08X EDI=%08X", r.eax, r.ebx, r.ecx,
                         r.edx, r.esi, r.edi));
  lines.push_back(format("               EBP=%08X ESP=%08X EIP=%08X EFLAGS=%08X", r.ebp, r.esp, r.eip, r.eflags));
  if (d.kind == FaultDetail::Kind::kRunaway) add_runaway(lines, run, d, symbols);
  // Frame 0 is EIP itself; the return addresses follow from 1.
  lines.push_back(format("  backtrace:   #0 0x%08X %s", r.eip, symbols.short_name(run, r.eip).c_str()));
  std::vector<uint32_t> frames = frame_chain(run, d);
  for (size_t i = 0; i < frames.size(); ++i)
    lines.push_back(format("               #%zu 0x%08X %s", i + 1, frames[i], symbols.short_name(run, frames[i]).c_str()));
  return lines;
}

}  // namespace doriduz::loader
