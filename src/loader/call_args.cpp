/*
 * Turns the text of a call's arguments into the dwords the call receives, and reads its output
 * buffers back. parse_call_args cuts the list at commas outside quotes and hands each part to
 * parse_call_arg, which picks the form by its first characters and uses the matching string, byte
 * or number reader. ArgumentPages::place then copies strings and buffers into the runner's memory
 * and yields one dword per argument. outputs() has to run before clear() or the next place(),
 * since both forget the buffers. The parsers return false on bad text, while place() throws.
 */
#include "loader/call_args.h"

#include <cstdio>
#include <stdexcept>

namespace doriduz::loader {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Returns an empty string for nothing but spaces and tabs. A carriage return is dropped at the end
// only: "5\r" gives "5".
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

bool parse_integer(const std::string& text, uint64_t limit, uint64_t& value) {
  std::string s = text;
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.erase(0, 1);
  int base = 10;
  // A bare "0x" is not stripped, so it stays in base 10 and fails at the 'x'. The minus is already
  // gone, which lets "-0x10" through.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.erase(0, 2);
  }
  // The largest 64-bit value has 20 decimal digits. Leading zeros count towards this length too.
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d = hex_digit(c);
    if (d < 0 || d >= base) return false;
    // Tests before multiplying, so v never wraps. With limit 65536, "65537" reaches v = 6553 and d
    // = 7; (65536 - 7) / 10 is 6552, so it is refused, while "65536" gives 6553 and passes.
    if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (!negative) {
    value = v;
    return true;
  }
  // The two's complement in the width of the limit: 32 or 64 bits.
  uint64_t half = limit / 2 + 1;
  // With limit 0xFFFFFFFF, half is 0x80000000: "-2147483648" is accepted and one lower is not. The
  // mask below then turns "-1" into 0xFFFFFFFF. It cuts to a width only when the limit is all one
  // bits.
  if (v > half) return false;
  value = (0 - v) & limit;
  return true;
}

// `at` moves only on success, but on failure `out` keeps whatever was decoded up to the bad spot.
bool parse_quoted(const std::string& text, size_t& at, std::string& out, std::string& error) {
  out.clear();
  if (at >= text.size() || text[at] != '"') {
    error = "a string starts with \"";
    return false;
  }
  for (size_t i = at + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      at = i + 1;
      return true;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash as the last character leaves the loop and is reported as an unclosed string.
    if (++i >= text.size()) break;
    switch (text[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      // Takes a single digit, not an octal number: \012 gives a NUL followed by the text "12".
      case '0': out += '\0'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': {
        // i stands on the 'x', and a digit beyond the end counts as missing. For \x41 the byte is
        // 4 * 16 + 1 = 65; i then stops on the second digit and the loop's own step passes it.
        int hi = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          error = "\\x needs two hexadecimal digits";
          return false;
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        error = std::string("unknown escape \\") + text[i];
        return false;
    }
  }
  error = "a string without its closing \"";
  return false;
}

bool parse_hex_bytes(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ' || text[i] == '_') {
      ++i;
      continue;
    }
    int hi = hex_digit(text[i]);
    // The partner must follow directly, so "0A 1b_FF" gives three bytes but "A B" fails. Empty
    // text succeeds with no bytes, which parse_call_arg refuses on its own.
    int lo = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

std::string quote_bytes(const std::string& bytes) {
  std::string s = "\"";
  // Read as unsigned, so bytes from 0x80 up land in the \x branch and print as two digits instead
  // of a sign-extended value.
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\t') {
      s += "\\t";
    } else if (c == '\r') {
      s += "\\r";
    } else if (c == 0) {
      s += "\\0";
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02X", c);
      s += b;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

std::string hex_bytes(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    char b[4];
    snprintf(b, sizeof b, "%02X", c);
    if (!s.empty()) s += ' ';
    s += b;
  }
  return s;
}

bool split_outside_quotes(const std::string& text, char separator, std::vector<std::string>& parts) {
  parts.clear();
  std::string part;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The escape is kept as written, because parse_quoted decodes it later; copying both
    // characters stops \" from closing the string. Outside quotes a backslash is an ordinary
    // character.
    if (quoted && c == '\\' && i + 1 < text.size()) {
      part += c;
      part += text[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == separator && !quoted) {
      parts.push_back(trim(part));
      part.clear();
      continue;
    }
    part += c;
  }
  // The last part is added even when empty, so empty text yields one empty part and "1," yields
  // two.
  parts.push_back(trim(part));
  return !quoted;
}

size_t find_outside_quotes(const std::string& text, const std::string& token) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (quoted && text[i] == '\\') {
      ++i;
      continue;
    }
    // The state flips before the comparison, so an opening quote counts as inside the string and a
    // closing one as outside.
    if (text[i] == '"') quoted = !quoted;
    if (!quoted && text.compare(i, token.size(), token) == 0) return i;
  }
  return std::string::npos;
}

bool parse_call_arg(const std::string& text, CallArg& arg, std::string& error) {
  arg = CallArg{};
  if (!text.empty() && text[0] == '"') {
    size_t at = 0;
    if (!parse_quoted(text, at, arg.bytes, error)) return false;
    if (at != text.size()) {
      error = "text after the string's closing quote";
      return false;
    }
    arg.kind = CallArg::kString;
    return true;
  }
  if (text.rfind("hex:", 0) == 0) {
    if (!parse_hex_bytes(text.substr(4), arg.bytes) || arg.bytes.empty()) {
      error = "hex: needs pairs of hexadecimal digits";
      return false;
    }
    arg.kind = CallArg::kBytes;
    return true;
  }
  if (text.rfind("out:", 0) == 0) {
    uint64_t n = 0;
    // The minus needs its own test: the limit 0x10000 is not a mask of ones, and "-1" would come
    // out of parse_integer as 65536, a size that looks valid.
    if (!parse_integer(text.substr(4), kMaxOutBuffer, n) || n == 0 || text[4] == '-') {
      error = "out: needs a size from 1 to 65536";
      return false;
    }
    arg.kind = CallArg::kOut;
    arg.size = static_cast<uint32_t>(n);
    return true;
  }
  uint64_t n = 0;
  if (!parse_integer(text, 0xFFFFFFFFull, n)) {
    error = "not a number, \"string\", hex:BYTES or out:N";
    return false;
  }
  arg.value = static_cast<uint32_t>(n);
  return true;
}

bool parse_call_args(const std::string& list, std::vector<CallArg>& args, std::string& error) {
  args.clear();
  std::vector<std::string> parts;
  if (!split_outside_quotes(list, ',', parts)) {
    error = "a string without its closing \"";
    return false;
  }
  // An empty list means no arguments, but "," gives two empty parts, and each of those is no
  // number and fails below.
  if (parts.size() == 1 && parts[0].empty() && list.find_first_not_of(" \t") == std::string::npos) return true;
  if (parts.size() > kMaxCallArgs) {
    error = "more than 16 arguments";
    return false;
  }
  for (const std::string& p : parts) {
    CallArg a;
    std::string why;
    if (!parse_call_arg(p, a, why)) {
      error = std::string("bad argument ") + quote_bytes(p) + ": " + why;
      return false;
    }
    args.push_back(std::move(a));
  }
  return true;
}

// Keeps a reference to the runner, which must therefore outlive the use of this object.
ArgumentPages::ArgumentPages(ModuleRunner& run) : run_(run) { run.add_region(kBase, kSize, "argument pages"); }

std::vector<uint32_t> ArgumentPages::place(const std::vector<CallArg>& args) {
  clear();
  std::vector<uint32_t> words;
  for (const CallArg& a : args) {
    if (a.kind == CallArg::kNumber) {
      words.push_back(a.value);
      continue;
    }
    std::string bytes = a.kind == CallArg::kString ? a.bytes + '\0' : a.bytes;
    uint32_t size = a.kind == CallArg::kOut ? a.size : static_cast<uint32_t>(bytes.size());
    // Rounds up to 16 after adding a gap of at least 16 bytes. "abcd" with its NUL is 5 bytes: 5 +
    // 31 = 36, rounded down to 32, so the next argument starts 32 bytes later.
    uint32_t room = (size + 16 + 15) & ~15u;
    // Sixteen buffers of 65536 bytes pass the parser but not this test: each takes 65552, together
    // 1048832 of 1048576 bytes.
    if (uint64_t{used_} + room > kSize)
      throw std::runtime_error("the arguments need more than the 1 MB argument pages");
    uint32_t address = kBase + used_;
    // Advanced before the write, so clear() also covers an argument whose write failed.
    used_ += room;
    // Nothing is written for an output buffer; it counts on clear() having zeroed the span used
    // before.
    if (a.kind == CallArg::kOut)
      outs_.push_back({address, size});
    else if (!run_.write_bytes(address, bytes.data(), bytes.size()))
      throw std::runtime_error("the argument pages are not mapped");
    words.push_back(address);
  }
  return words;
}

std::vector<std::string> ArgumentPages::outputs() {
  std::vector<std::string> out;
  for (auto [address, size] : outs_) {
    std::string b(size, '\0');
    // A failed read leaves an empty string in its place, so the results still match the order of
    // the buffers.
    if (!run_.read_bytes(address, b.data(), size)) b.clear();
    out.push_back(std::move(b));
  }
  return out;
}

void ArgumentPages::clear() {
  // The span to zero comes from used_, so the write has to precede the reset.
  if (used_) {
    std::string zero(used_, '\0');
    run_.write_bytes(kBase, zero.data(), zero.size());
  }
  used_ = 0;
  outs_.clear();
}

}  // namespace doriduz::loader
