/*
 * Serves a module's C library calls on the host. bind() ties an import name to a closure over this
 * object; when the module calls that import, serve() picks a branch by name, takes the arguments
 * from the emulated stack and returns the value for EAX. Strings and blocks are copied out of
 * emulated memory into host strings, worked on there and written back as emulated addresses and
 * bytes. Formatted text, putchar and puts go out through emit(), while abort and the exit names
 * leave by a C++ exception.
 */
#include "loader/runtime.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/format.h"
#include "loader/printf_format.h"

namespace doriduz::loader {

namespace {

// served() accepts exactly these names and names() returns them in this order. A name added here
// also needs a branch in serve(), or its calls fall through to the final return of 0.
const std::vector<std::string> kNames = {
    "printf", "sprintf", "snprintf", "vprintf", "vsprintf", "vsnprintf", "putchar", "puts",
    "malloc", "calloc", "realloc", "free",
    "memcpy", "memmove", "memset", "memcmp", "memchr",
    "strlen", "strnlen", "strcmp", "strncmp", "strcpy", "strncpy", "strcat", "strncat", "strchr", "strrchr", "strstr",
    "atoi", "atol", "strtol", "strtoul",
    "abort", "exit", "_exit", "_Exit"};

// Reduces a comparison to -1, 0 or 1, so that the module's result does not depend on the magnitude
// the host's strcmp happens to return.
int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

const std::vector<std::string>& Runtime::names() { return kNames; }

std::optional<std::string> Runtime::served(const std::string& import_name) {
  std::string name = import_name;
  // The prefix is removed once and only at the front, so KRTS@KRTS@printf becomes KRTS@printf and
  // is not found.
  if (name.rfind(kPrefix, 0) == 0) name.erase(0, strlen(kPrefix));
  if (std::find(kNames.begin(), kNames.end(), name) == kNames.end()) return std::nullopt;
  return name;
}

Runtime::Runtime(ModuleRunner& run, std::function<void(const std::string&)> output)
    : run_(run), heap_(run), output_(std::move(output)) {}

void Runtime::emit(const std::string& text) {
  if (output_) {
    output_(text);
  } else {
    // Written by length rather than as a C string, because putchar(0) must put out a NUL byte. The
    // flush keeps the module's text in order with what the host prints afterwards by other means.
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
  }
}

void Runtime::bind(const std::string& import_name) {
  std::optional<std::string> name = served(import_name);
  if (!name) return;
  // The closure holds `this`, so the Runtime must stay alive and at the same address for as long
  // as the runner can call the import.
  run_.bind(import_name, [this, n = *name](ModuleRunner& m) { return serve(n, m); });
}

std::vector<std::string> Runtime::bind_all(const std::vector<std::string>& except) {
  std::vector<std::string> bound;
  for (const ModuleImage::Import& imp : run_.image().imports) {
    // `except` is compared with the import name as the module spells it: "printf" in the list does
    // not hold back KRTS@printf.
    if (!served(imp.name) || std::find(except.begin(), except.end(), imp.name) != except.end()) continue;
    bind(imp.name);
    bound.push_back(imp.name);
  }
  return bound;
}

uint32_t Runtime::serve(const std::string& n, ModuleRunner& m) {
  // At the stub's entry the top of the stack holds the return address, which stands for the place
  // of the call in fault messages.
  const uint32_t caller = m.read_u32(m.stack_pointer());
  // Arguments as the stub sees them: argument 0 just above the return address.
  auto a = [&](int i) { return m.arg(i); };
  const uint32_t args_at = m.stack_pointer() + 4;
  const std::string& call = n;
  auto bytes = [&](uint32_t at, uint32_t len) { return read_module_bytes(m, at, len, call, caller); };
  auto text = [&](uint32_t at, uint32_t limit = 0xFFFFFFFFu) {
    return read_module_string(m, at, call, caller, limit);
  };
  auto write = [&](uint32_t at, const std::string& b) { write_module_bytes(m, at, b, call, caller); };

  // Formatted output. The v forms take a va_list: on i386 the address of
  // the first variable argument.
  if (n == "printf" || n == "vprintf") {
    // The variable arguments follow the fixed ones, 4 bytes each: printf has one (args_at + 4),
    // sprintf two (+ 8), snprintf three (+ 12).
    std::string s = format_module_printf(m, a(0), n == "printf" ? args_at + 4 : a(1), call, caller);
    emit(s);
    return static_cast<uint32_t>(s.size());
  }
  if (n == "sprintf" || n == "vsprintf") {
    std::string s = format_module_printf(m, a(1), n == "sprintf" ? args_at + 8 : a(2), call, caller);
    write(a(0), s + '\0');
    return static_cast<uint32_t>(s.size());
  }
  if (n == "snprintf" || n == "vsnprintf") {
    std::string s = format_module_printf(m, a(2), n == "snprintf" ? args_at + 12 : a(3), call, caller);
    uint32_t room = a(1);
    // One byte of the room is kept for the NUL: with room 4, "hello" is stored as "hel" and a NUL,
    // yet 5 is returned. With room 0 nothing is written, and testing for it first keeps room - 1
    // from wrapping.
    if (room > 0) write(a(0), s.substr(0, std::min<size_t>(s.size(), room - 1)) + '\0');
    return static_cast<uint32_t>(s.size());
  }
  if (n == "putchar") {
    emit(std::string(1, static_cast<char>(a(0))));
    return a(0) & 0xFF;
  }
  if (n == "puts") {
    emit(text(a(0)) + '\n');
    return 1;
  }

  // The heap.
  if (n == "malloc") return heap_.allocate(a(0), caller);
  if (n == "calloc") {
    // Multiplied in 64 bits so that an overflow shows: 0x10000 * 0x10000 gives 0x100000000 and the
    // call returns 0, where 32 bits would wrap to a size of 0.
    uint64_t size = uint64_t{a(0)} * a(1);
    if (size > 0xFFFFFFFFu) return 0;
    uint32_t p = heap_.allocate(static_cast<uint32_t>(size), caller);
    if (p) write(p, std::string(static_cast<size_t>(size), '\0'));
    return p;
  }
  if (n == "free") {
    heap_.release(a(0), format("free(0x%08X)", a(0)), caller);
    return 0;
  }
  if (n == "realloc") {
    uint32_t old = a(0), size = a(1);
    std::string what = format("realloc(0x%08X, %u)", old, size);
    if (old == 0) return heap_.allocate(size, caller);
    uint32_t old_size = heap_.live_size(old, what, caller);
    if (size == 0) {
      heap_.release(old, what, caller);
      return 0;
    }
    // The new block is allocated before the old one is released, since the contents are still read
    // from the old one. Growing from 8 to 16 copies 8 bytes, shrinking from 16 to 8 also 8.
    uint32_t p = heap_.allocate(size, caller);
    if (p == 0) return 0;  // the old block stays
    write(p, bytes(old, std::min(old_size, size)));
    heap_.release(old, what, caller);
    return p;
  }

  // Memory and strings.
  if (n == "memcpy" || n == "memmove") {
    // The source is read whole into a host string before the write begins, so overlapping ranges
    // come out right for both names.
    write(a(0), bytes(a(1), a(2)));
    return a(0);
  }
  if (n == "memset") {
    uint32_t at = a(0), left = a(2);
    // Filled in pieces of at most 64 KB to bound the host memory used: 0x18000 bytes take one step
    // of 0x10000 and one of 0x8000.
    const std::string block(std::min<uint32_t>(left, 0x10000), static_cast<char>(a(1)));
    while (left > 0) {
      uint32_t step = std::min<uint32_t>(left, static_cast<uint32_t>(block.size()));
      write(at, block.substr(0, step));
      at += step;
      left -= step;
    }
    return a(0);
  }
  if (n == "memcmp") {
    // Both ranges are read in full before comparing, so an unmapped byte faults even when an
    // earlier byte differs. Bytes compare as unsigned: 0x80 is greater than 0x7F.
    std::string x = bytes(a(0), a(2)), y = bytes(a(1), a(2));
    for (size_t i = 0; i < x.size(); ++i)
      if (x[i] != y[i]) return static_cast<uint32_t>(sign(int{static_cast<unsigned char>(x[i])} - static_cast<unsigned char>(y[i])));
    return 0;
  }
  if (n == "memchr") {
    std::string x = bytes(a(0), a(2));
    size_t at = x.find(static_cast<char>(a(1)));
    return at == std::string::npos ? 0 : a(0) + static_cast<uint32_t>(at);
  }
  if (n == "strlen") return static_cast<uint32_t>(text(a(0)).size());
  if (n == "strnlen") return static_cast<uint32_t>(text(a(0), a(1)).size());
  if (n == "strcmp" || n == "strncmp") {
    uint32_t limit = n == "strcmp" ? 0xFFFFFFFFu : a(2);
    std::string x = text(a(0), limit), y = text(a(1), limit);
    return static_cast<uint32_t>(sign(strcmp(x.c_str(), y.c_str())));
  }
  if (n == "strcpy") {
    write(a(0), text(a(1)) + '\0');
    return a(0);
  }
  if (n == "strncpy") {
    std::string s = text(a(1), a(2));
    // Pads with NULs or leaves the terminator out, as strncpy does: for n = 5 "ab" gets three
    // NULs, for n = 2 "abc" is stored as "ab" alone.
    s.resize(a(2), '\0');
    write(a(0), s);
    return a(0);
  }
  if (n == "strcat" || n == "strncat") {
    std::string s = n == "strcat" ? text(a(1)) : text(a(1), a(2));
    // The source was read above and the destination's length is taken before the write, so both
    // are seen as they were before the call.
    write(a(0) + static_cast<uint32_t>(text(a(0)).size()), s + '\0');
    return a(0);
  }
  if (n == "strchr" || n == "strrchr") {
    std::string s = text(a(0));
    char c = static_cast<char>(a(1));
    // The copy in `s` lacks the terminator, so a search for NUL is answered with the terminator's
    // address.
    if (c == 0) return a(0) + static_cast<uint32_t>(s.size());
    size_t at = n == "strchr" ? s.find(c) : s.rfind(c);
    return at == std::string::npos ? 0 : a(0) + static_cast<uint32_t>(at);
  }
  if (n == "strstr") {
    size_t at = text(a(0)).find(text(a(1)));
    return at == std::string::npos ? 0 : a(0) + static_cast<uint32_t>(at);
  }

  // Numbers from text, with i386's 32-bit long: out of range saturates.
  if (n == "atoi" || n == "atol" || n == "strtol" || n == "strtoul") {
    std::string s = text(a(0), 4096);
    int base = n == "atoi" || n == "atol" ? 10 : static_cast<int32_t>(a(2));
    if (base != 0 && (base < 2 || base > 36)) return 0;
    char* end = nullptr;
    uint32_t result;
    if (n == "strtoul") {
      errno = 0;
      unsigned long long v = strtoull(s.c_str(), &end, base);
      // A minus sign counts only within the part that was converted. strtoull gives "-1" as 2^64 -
      // 1; negating yields the magnitude 1, which fits, and the low 32 bits are 0xFFFFFFFF.
      // "-4294967296" has a magnitude above 32 bits and saturates.
      bool negative = s.find('-') < static_cast<size_t>(end - s.c_str());
      unsigned long long magnitude = negative ? 0ull - v : v;
      result = errno == ERANGE || magnitude > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    } else {
      long long v = strtoll(s.c_str(), &end, base);
      // Clamped to 32 bits after the 64-bit conversion: "3000000000" gives 2147483647.
      result = static_cast<uint32_t>(static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX)));
    }
    if (n == "strtol" || n == "strtoul") {
      // `end` points into the host copy; its offset there is added to the module's own address.
      // When no digits were converted, that is the start of the text.
      uint32_t stop = end == s.c_str() ? a(0) : a(0) + static_cast<uint32_t>(end - s.c_str());
      if (a(1)) write(a(1), std::string(reinterpret_cast<const char*>(&stop), 4));
    }
    return result;
  }

  // The ends of a program.
  if (n == "abort") throw RunFault("abort() was called", caller, false);
  // Thrown through serve() to whoever runs the call; the status travels in the exception.
  if (n == "exit" || n == "_exit" || n == "_Exit") throw CallExit(static_cast<int32_t>(a(0)));
  return 0;
}

}  // namespace doriduz::loader
