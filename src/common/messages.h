// A numbered message: its text and the types of the values it takes, checked
// against the text's printf conversions when the program is compiled. A call
// with a value of the wrong kind, one value too many or too few, or a text
// whose conversions do not match the declared types does not compile.
//
// The values a message takes:
//   Text        %s   (a C string or a std::string)
//   int         %d %c
//   unsigned    %u %X %04X
//   unsigned long       %lX %lu
//   unsigned long long  %llX %llu
//   InputPlace  %s(%s) %lXh: where in the input, file, module and the
//               offset of the record in the file.
//
// format_message() turns a message and its values into the text, as printf
// formats it. The catalogue of every message is in message_catalogue.h.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <type_traits>

namespace doriduz {

// The text of a %s conversion. Holds the pointer only: it lives for the
// call that formats the message.
struct Text {
  const char* chars;
  constexpr Text(const char* c) : chars(c) {}  // NOLINT: implicit on purpose
  // A string, or any text of the tables that keeps a NUL behind its bytes.
  template <typename T>
    requires requires(const T& t) {
      { t.c_str() } -> std::convertible_to<const char*>;
    }
  Text(const T& s) : chars(s.c_str()) {}  // NOLINT
};

// Where in the input a message points: the object file, the module (its
// THEADR name) and the offset of the record in the file.
struct InputPlace {
  Text file;
  Text module;
  unsigned long offset;
};

namespace message_detail {

enum class Conversion : uint8_t { Text, Int, Unsigned, UnsignedLong, UnsignedLongLong };

template <typename T>
struct ConversionsOf;
template <>
struct ConversionsOf<Text> {
  static constexpr std::array<Conversion, 1> value{Conversion::Text};
};
template <>
struct ConversionsOf<int> {
  static constexpr std::array<Conversion, 1> value{Conversion::Int};
};
template <>
struct ConversionsOf<unsigned> {
  static constexpr std::array<Conversion, 1> value{Conversion::Unsigned};
};
template <>
struct ConversionsOf<unsigned long> {
  static constexpr std::array<Conversion, 1> value{Conversion::UnsignedLong};
};
template <>
struct ConversionsOf<unsigned long long> {
  static constexpr std::array<Conversion, 1> value{Conversion::UnsignedLongLong};
};
template <>
struct ConversionsOf<InputPlace> {
  static constexpr std::array<Conversion, 3> value{Conversion::Text, Conversion::Text, Conversion::UnsignedLong};
};

// The conversions the declared types expect, in order.
template <typename... Args>
constexpr auto expected_conversions() {
  constexpr size_t count = (size_t{0} + ... + ConversionsOf<Args>::value.size());
  std::array<Conversion, count> all{};
  [[maybe_unused]] size_t n = 0;
  ((std::copy_n(ConversionsOf<Args>::value.begin(), ConversionsOf<Args>::value.size(), all.begin() + n),
    n += ConversionsOf<Args>::value.size()),
   ...);
  return all;
}

// Not a constant expression: reaching it while a message is checked stops
// the compilation there, and the compiler names this function.
inline void message_text_does_not_match_its_values() {}

// One conversion at text[at] ('%'): flags, width, precision and length are
// read; returns its kind and moves `at` past it.
constexpr Conversion read_conversion(const char* text, size_t& at) {
  ++at;
  while (text[at] == '-' || text[at] == '0' || text[at] == ' ' || text[at] == '+' || text[at] == '#') ++at;
  while (text[at] >= '0' && text[at] <= '9') ++at;
  if (text[at] == '.') {
    ++at;
    while (text[at] >= '0' && text[at] <= '9') ++at;
  }
  int longs = 0;
  while (text[at] == 'l') ++longs, ++at;
  const char c = text[at++];
  switch (c) {
    case 's':
      if (longs == 0) return Conversion::Text;
      break;
    case 'd':
    case 'c':
      if (longs == 0) return Conversion::Int;
      break;
    case 'u':
    case 'X':
    case 'x':
      if (longs == 0) return Conversion::Unsigned;
      if (longs == 1) return Conversion::UnsignedLong;
      if (longs == 2) return Conversion::UnsignedLongLong;
      break;
    default:
      break;
  }
  message_text_does_not_match_its_values();  // a conversion no message value takes
  return Conversion::Text;
}

template <typename... Args>
constexpr bool conversions_match(const char* text) {
  constexpr auto expected = expected_conversions<Args...>();
  size_t n = 0;
  for (size_t at = 0; text[at] != '\0';) {
    if (text[at] != '%') {
      ++at;
      continue;
    }
    Conversion c = read_conversion(text, at);
    if (n >= expected.size() || expected[n] != c) return false;
    ++n;
  }
  return n == expected.size();
}

// The arguments printf takes for a value.
inline std::tuple<const char*> printf_args(Text t) { return {t.chars}; }
inline std::tuple<int> printf_args(int v) { return {v}; }
inline std::tuple<unsigned> printf_args(unsigned v) { return {v}; }
inline std::tuple<unsigned long> printf_args(unsigned long v) { return {v}; }
inline std::tuple<unsigned long long> printf_args(unsigned long long v) { return {v}; }
inline std::tuple<const char*, const char*, unsigned long> printf_args(const InputPlace& p) {
  return {p.file.chars, p.module.chars, p.offset};
}

}  // namespace message_detail

// printf into a std::string, whole whatever its length.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_text(const char* format, va_list args);

template <typename... Args>
struct Message {
  int number;
  const char* text;

  consteval Message(int message_number, const char* message_text) : number(message_number), text(message_text) {
    if (!message_detail::conversions_match<Args...>(message_text))
      message_detail::message_text_does_not_match_its_values();
  }
};

// The message's text with its values, as printf formats it.
template <typename... Args>
std::string format_message(const Message<Args...>& m, std::type_identity_t<Args>... values) {
  if constexpr (sizeof...(Args) == 0) {
    return m.text;  // no conversions: the text as it stands
  } else {
    auto args = std::tuple_cat(message_detail::printf_args(values)...);
    return std::apply(
        [&m](auto... a) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
          return format_text(m.text, a...);
#pragma GCC diagnostic pop
        },
        args);
  }
}

}  // namespace doriduz
