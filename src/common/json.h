// The JSON writer of the tools' --json dumps: one object per file, built
// member by member. Strings are bytes: each byte outside printable ASCII is
// written as \u00XX, so the output is valid JSON whatever the file holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace doriduz {

// Characters written as they are in quoted texts and JSON strings:
// printable ASCII except the quote and the backslash. A table rather than
// comparisons, since dumps of large tables test every byte of every name.
constexpr struct PlainTable {
  bool is[256] = {};
  constexpr PlainTable() {
    for (int c = 0x20; c < 0x7F; ++c) is[c] = c != '"' && c != '\\';
  }
  constexpr bool operator[](unsigned char c) const { return is[c]; }
} kPlain;

// Appends s with runs of plain characters whole and every other byte
// written by `escape`.
template <typename Escape>
void append_escaped(std::string& out, std::string_view s, Escape escape) {
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (kPlain[c]) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    escape(c);
  }
  out.append(s.data() + run, s.size() - run);
}

inline void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  append_escaped(out, s, [&out](unsigned char c) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      static const char hex[] = "0123456789ABCDEF";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  });
  out += '"';
}

class Json {
 public:
  void open(const char* key, char bracket) {
    start(key);
    out_ += bracket;
    first_ = true;
  }
  void close(char bracket) {
    out_ += bracket;
    first_ = false;
  }
  void raw(const char* key, std::string_view value) {
    start(key);
    out_ += value;
  }
  void str(const char* key, std::string_view v) {
    start(key);
    append_json_string(out_, v);
  }
  void num(const char* key, uint64_t v) {
    start(key);
    char digits[24];
    int n = snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(v));
    out_.append(digits, static_cast<size_t>(n));
  }
  void boolean(const char* key, bool v) { raw(key, v ? "true" : "false"); }
  std::string take() { return std::move(out_); }

 private:
  // The comma before every member but the first, and the member's key.
  void start(const char* key) {
    if (!first_) out_ += ',';
    first_ = false;
    if (key) {
      append_json_string(out_, key);
      out_ += ':';
    }
  }
  std::string out_;
  bool first_ = true;
};

}  // namespace doriduz
