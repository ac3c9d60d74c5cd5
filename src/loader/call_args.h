// The arguments of a call made from krxrun's command line or a script: dword
// numbers, quoted strings and byte buffers placed in the runner's argument
// pages (their addresses passed), and output buffers of N bytes whose
// contents are read back after the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loader/module_runner.h"

namespace doriduz::loader {

struct CallArg {
  enum Kind { kNumber, kString, kBytes, kOut };
  Kind kind = kNumber;
  uint32_t value = 0;  // kNumber
  std::string bytes;   // kString (without its NUL), kBytes
  uint32_t size = 0;   // kOut
};

// Decimal, or hexadecimal after 0x; a leading minus negates (two's
// complement of the width). False for anything else or a value above `limit`.
bool parse_integer(const std::string& text, uint64_t limit, uint64_t& value);

// A double-quoted string at text[at] with the escapes \n \t \r \0 \\ \" and
// \xHH; `at` moves past the closing quote. False with `error` otherwise.
bool parse_quoted(const std::string& text, size_t& at, std::string& out, std::string& error);

// Hexadecimal digits in pairs, spaces and underscores allowed between pairs.
bool parse_hex_bytes(const std::string& text, std::string& out);

// The text quoted as parse_quoted reads it back (printable ASCII as is).
std::string quote_bytes(const std::string& bytes);
// Bytes as hexadecimal pairs separated by spaces.
std::string hex_bytes(const std::string& bytes);

// Splits at `separator` outside double-quoted strings, trimming spaces around
// each part. False when a quote is left open.
bool split_outside_quotes(const std::string& text, char separator, std::vector<std::string>& parts);
// The first place of `token` outside double-quoted strings, or npos.
size_t find_outside_quotes(const std::string& text, const std::string& token);

// One argument: NUMBER, "STRING" (passed NUL-terminated), hex:BYTES, or
// out:N (N zero bytes, at most kMaxOutBuffer).
bool parse_call_arg(const std::string& text, CallArg& arg, std::string& error);
// ARG,ARG... (an empty list is no argument); at most kMaxCallArgs.
bool parse_call_args(const std::string& list, std::vector<CallArg>& args, std::string& error);

constexpr size_t kMaxCallArgs = 16;
constexpr uint32_t kMaxOutBuffer = 0x10000;

// Pages of the runner that hold a call's strings and buffers, apart from the
// module's images. Each argument starts at a multiple of 16 with 16 bytes of
// room after it; the pages are cleared after every call, so nothing a call
// left there reaches the next.
class ArgumentPages {
 public:
  static constexpr uint32_t kBase = 0x00C00000;
  static constexpr uint32_t kSize = 0x00100000;

  // Adds the pages to the runner (before its load()).
  explicit ArgumentPages(ModuleRunner& run);

  // The dwords to pass: numbers as they are, the others as addresses of their
  // copies. Throws std::runtime_error when they do not fit in the pages.
  std::vector<uint32_t> place(const std::vector<CallArg>& args);
  // After the call: the contents of each output buffer, in argument order.
  std::vector<std::string> outputs();
  // Zeroes what place() wrote.
  void clear();

 private:
  ModuleRunner& run_;
  uint32_t used_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> outs_;  // address, size
};

}  // namespace doriduz::loader
