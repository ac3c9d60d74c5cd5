/*
 * Formats printf text for a module in the emulator, taking both the format and the arguments from
 * emulated memory. format_module_printf walks the format one directive at a time, pulls values
 * through an Arguments cursor and rebuilds the directive for the host's snprintf with a length
 * that fits the host variable. The argument sizes follow the 32-bit module's stack, not the host's
 * types. The helpers for reading and writing module memory turn a failed access into a RunFault
 * that carries the call's name and the caller's address.
 */
#include "loader/printf_format.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "common/format.h"

namespace doriduz::loader {

namespace {

// 16 MB, applied to a width or precision before the host formats anything and to the whole output
// after each conversion.
constexpr size_t kMaxOutput = 16u << 20;

// The host's snprintf of one printf directive (the module's flags, width,
// precision and conversion, rebuilt for the host) into a string of any length.
template <typename T>
std::string one(const std::string& directive, T value) {
  // The first call only measures. The buffer has one byte more for the terminator, which the
  // resize drops; a NUL printed by %c is kept because the length comes from n. An error and an
  // empty result both give an empty string.
  int n = snprintf(nullptr, 0, directive.c_str(), value);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n) + 1, '\0');
  snprintf(s.data(), s.size(), directive.c_str(), value);
  s.resize(static_cast<size_t>(n));
  return s;
}

// A cursor over the variable arguments, which have no count or types: each read must take the
// exact size the directive implies, or all later arguments shift. It keeps a reference to the call
// name, which has to outlive it.
class Arguments {
 public:
  Arguments(ModuleRunner& run, uint32_t at, const std::string& call, uint32_t caller)
      : run_(run), at_(at), call_(call), caller_(caller) {}
  std::string take(uint32_t n) {
    std::string b(n, '\0');
    if (!run_.read_bytes(at_, b.data(), n))
      throw RunFault(format("%s: its arguments run past the mapped pages at 0x%08X", call_.c_str(), at_), caller_,
                     false);
    at_ += n;
    return b;
  }
  uint32_t u32() {
    std::string b = take(4);
    uint32_t v;
    memcpy(&v, b.data(), 4);
    return v;
  }
  // Eight bytes from two consecutive 4-byte slots, with no padding to an 8-byte boundary, as
  // 32-bit cdecl lays them out.
  uint64_t u64() {
    std::string b = take(8);
    uint64_t v;
    memcpy(&v, b.data(), 8);
    return v;
  }

 private:
  ModuleRunner& run_;
  uint32_t at_;
  const std::string& call_;
  uint32_t caller_;
};

// A decimal number of a width or precision, at most 9 digits' worth.
int read_count(const std::string& f, size_t& i) {
  long long v = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    // Up to 9 digits are exact; a tenth significant digit sets the value to 1000000000, which fits
    // an int and fails the caller's 16 MB check. The remaining digits are still consumed. No
    // digits at all give 0, so "%.f" means precision 0.
    if (v < 100000000) v = v * 10 + (f[i] - '0');
    else v = 1000000000;
    ++i;
  }
  return static_cast<int>(v);
}

}  // namespace

// A length of 0 touches no memory and returns an empty string. The address in the fault is the
// start of the step that failed, not the exact byte.
std::string read_module_bytes(ModuleRunner& run, uint32_t address, uint32_t n, const std::string& call,
                              uint32_t caller) {
  std::string out;
  // In steps, so that a wild length fails at the first unmapped page rather
  // than after allocating gigabytes.
  while (n > 0) {
    uint32_t step = n < 0x10000 ? n : 0x10000;
    size_t had = out.size();
    out.resize(had + step);
    if (!run.read_bytes(address, out.data() + had, step))
      throw RunFault(format("%s: reads unmapped memory at 0x%08X", call.c_str(), address), caller, false);
    address += step;
    n -= step;
  }
  return out;
}

// Stops at the NUL, which is not included, or after `limit` characters with no NUL required. A
// limit of 0 reads nothing.
std::string read_module_string(ModuleRunner& run, uint32_t address, const std::string& call, uint32_t caller,
                               uint32_t limit) {
  std::string out;
  while (out.size() < limit) {
    // Up to the next 256-byte boundary: never across a page that may be unmapped.
    uint32_t step = 256 - (address & 255);
    if (limit - out.size() < step) step = static_cast<uint32_t>(limit - out.size());
    char b[256];
    if (!run.read_bytes(address, b, step)) {
      // Byte by byte: the text may end before the unmapped byte.
      for (uint32_t i = 0; i < step; ++i) {
        if (!run.read_bytes(address + i, b, 1))
          throw RunFault(format("%s: a string runs into unmapped memory at 0x%08X", call.c_str(), address + i),
                         caller, false);
        if (b[0] == 0) return out;
        out += b[0];
      }
    }
    const void* nul = memchr(b, 0, step);
    if (nul) return out.append(b, static_cast<const char*>(nul) - b);
    out.append(b, step);
    address += step;
    // Full steps end on a 256-byte boundary, so running off the top of the address space lands on
    // exactly 0; without this test the read would continue from address 0.
    if (address == 0) throw RunFault(call + ": a string runs past 4 GB", caller, false);
  }
  return out;
}

void write_module_bytes(ModuleRunner& run, uint32_t address, const std::string& bytes, const std::string& call,
                        uint32_t caller) {
  if (!run.write_bytes(address, bytes.data(), bytes.size()))
    throw RunFault(format("%s: writes to unmapped memory in 0x%08X-0x%08X", call.c_str(), address,
                          address + static_cast<uint32_t>(bytes.size()) - 1),
                   caller, false);
}

// Arguments are consumed in the order C prescribes: a '*' width, a '*' precision, then the value.
// The format is copied out first, so a %n that overwrites it in module memory does not change the
// directives still to come.
std::string format_module_printf(ModuleRunner& run, uint32_t format_address, uint32_t args_address,
                                 const std::string& call, uint32_t caller) {
  const std::string f = read_module_string(run, format_address, call, caller);
  Arguments args(run, args_address, call, caller);
  std::string out;
  size_t i = 0;
  while (i < f.size()) {
    if (f[i] != '%') {
      size_t next = f.find('%', i);
      out.append(f, i, next == std::string::npos ? std::string::npos : next - i);
      i = next == std::string::npos ? f.size() : next;
      continue;
    }
    // Kept so that an unfinished or unknown directive can be copied out from its '%'.
    const size_t start = i++;
    // strchr would also match a NUL, but the string read above never contains one.
    std::string flags;
    while (i < f.size() && strchr("-+ #0", f[i])) flags += f[i++];
    int width = -1, precision = -1;
    if (i < f.size() && f[i] == '*') {
      ++i;
      int32_t w = static_cast<int32_t>(args.u32());
      // A negative '*' width means left-justify: -8 acts as flag '-' with width 8. The lowest
      // int32 has no positive counterpart, so it becomes the highest, which the size check below
      // rejects.
      if (w < 0) {
        flags += '-';
        w = w == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -w;
      }
      width = w;
    } else if (i < f.size() && f[i] >= '1' && f[i] <= '9') {
      width = read_count(f, i);
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      if (i < f.size() && f[i] == '*') {
        ++i;
        int32_t p = static_cast<int32_t>(args.u32());
        // A negative '*' precision counts as none given.
        precision = p < 0 ? -1 : p;
      } else {
        precision = read_count(f, i);
      }
    }
    if (width > static_cast<int>(kMaxOutput) || precision > static_cast<int>(kMaxOutput))
      throw RunFault(call + ": a width or precision above 16 MB", caller, false);
    std::string length;
    while (i < f.size() && strchr("hljztLq", f[i])) length += f[i++];
    if (i >= f.size()) {  // a format that ends inside a conversion: copied
      out.append(f, start, std::string::npos);
      break;
    }
    const char conversion = f[i++];
    // The directive as the host prints it: the module's flags, width and
    // precision, then the host's length for the value read from the stack.
    std::string directive = "%" + flags;
    if (width >= 0) directive += std::to_string(width);
    if (precision >= 0) directive += format(".%d", precision);
    // Only these lengths take 8 bytes for an integer. "l", "z" and "t" are 4 bytes in a 32-bit
    // module even where the host's are 8, so they are read as one slot.
    const bool wide = length == "ll" || length == "q" || length == "j" || length == "L";
    switch (conversion) {
      case 'd':
      case 'i': {
        // The cast to int32_t extends the sign: 0xFFFFFFFF prints as -1 here and as 4294967295
        // under %u.
        long long v = wide ? static_cast<long long>(args.u64()) : static_cast<int32_t>(args.u32());
        // Short types arrive promoted to a full slot, so the value is cut back after reading:
        // 0x1FF under %hhd prints -1.
        if (length == "hh") v = static_cast<signed char>(v);
        if (length == "h") v = static_cast<short>(v);
        // The module's length is replaced by "ll" to match the host variable: "%5hd" is printed as
        // "%5lld".
        out += one(directive + "ll" + conversion, v);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        unsigned long long v = wide ? args.u64() : args.u32();
        if (length == "hh") v = static_cast<unsigned char>(v);
        if (length == "h") v = static_cast<unsigned short>(v);
        out += one(directive + "ll" + conversion, v);
        break;
      }
      case 'c':
        out += one(directive + 'c', static_cast<int>(static_cast<unsigned char>(args.u32())));
        break;
      case 's': {
        // A precision also bounds the read, so "%.4s" works on four characters with no NUL after
        // them. For a null pointer "(null)" is printed whole or not at all: a precision under 6
        // gives empty text, still padded to the width.
        uint32_t p = args.u32();
        std::string text;
        if (p == 0)
          text = precision < 0 || precision >= 6 ? "(null)" : "";
        else
          text = read_module_string(run, p, call, caller, precision < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(precision));
        out += one(directive + 's', text.c_str());
        break;
      }
      // Built as text because the host's %p would follow its own pointer size and style. Only '-'
      // and the width carry over to the padding.
      case 'p': {
        uint32_t p = args.u32();
        std::string text = p == 0 ? "(nil)" : format("0x%x", p);
        std::string pad = "%";
        if (flags.find('-') != std::string::npos) pad += '-';
        if (width >= 0) pad += std::to_string(width);
        out += one(pad + 's', text.c_str());
        break;
      }
      // Stores the count of characters output so far, in 1, 2, 4 or 8 bytes by length. The low
      // bytes come first, so shortening keeps the low part: 300 under %hhn stores 44.
      case 'n': {
        uint32_t p = args.u32();
        uint32_t n = static_cast<uint32_t>(out.size());
        std::string bytes(reinterpret_cast<const char*>(&n), 4);
        if (length == "hh") bytes.resize(1);
        else if (length == "h") bytes.resize(2);
        else if (wide) bytes.append(4, '\0');
        write_module_bytes(run, p, bytes, call, caller);
        break;
      }
      // A float passed through "..." is promoted to double, so without "L" the value takes 8
      // bytes.
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (length == "L" && std::numeric_limits<long double>::digits == 64) {
          // The x87's 80-bit format, which the host's long double shares.
          std::string b = args.take(12);
          long double v = 0;
          memcpy(&v, b.data(), 10);
          out += one(directive + 'L' + conversion, v);
        } else {
          std::string b = args.take(length == "L" ? 12 : 8);
          double v;
          memcpy(&v, b.data(), 8);
          out += one(directive + conversion, v);
        }
        break;
      // Takes no value, and any flags or width are dropped: "%5%" prints a single '%'.
      case '%':
        out += '%';
        break;
      // An unknown conversion is copied as written and takes no value, since its size cannot be
      // known; '*' arguments before it are already consumed.
      default:
        out.append(f, start, i - start);
        break;
    }
    if (out.size() > kMaxOutput) throw RunFault(call + ": more than 16 MB of output", caller, false);
  }
  return out;
}

}  // namespace doriduz::loader
