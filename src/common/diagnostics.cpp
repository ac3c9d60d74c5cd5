// report_message and the console. The console is standard output, formatted
// as printf does; tests redirect it into a string.
#include "common/diagnostics.h"

#include <cstdio>
#include <vector>

#include "common/output_files.h"

namespace doriduz {

// Formats printf-style text into strings, sends it to standard output or a capture string, and
// turns a message's severity into a prefix, a count, a pending status or an exception. The text of
// each console function ends in console_write, which picks the destination. report_text prints
// first and acts on the severity afterwards, so a FATAL message is already written when the
// exception leaves. Counters, status, capture and open output are shared through st.run.
std::string vformat_text(const char* format, va_list args) {
  va_list copy;
  // The first pass uses up the copy, so args is still unread for the second.
  va_copy(copy, args);
  char small[512];
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  // n leaves out the terminator: 511 characters still fit in small, 512 need the second pass.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<size_t>(n));
  return big;
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat_text(format, args);
  va_end(args);
  return s;
}

void console_write(CommonState& st, const char* text, size_t length) {
  if (st.run.console_capture)
    st.run.console_capture->append(text, length);
  else
    fwrite(text, 1, length, stdout);
}

void console_puts(CommonState& st, const char* text) {
  console_write(st, text, std::char_traits<char>::length(text));
}

void console_vprintf(CommonState& st, const char* format, va_list args) {
  std::string s = vformat_text(format, args);
  console_write(st, s.data(), s.size());
}

void console_printf(CommonState& st, const char* format, ...) {
  va_list args;
  va_start(args, format);
  console_vprintf(st, format, args);
  va_end(args);
}

void console_flush(CommonState& st) {
  if (!st.run.console_capture) fflush(stdout);
}

void remove_unfinished_output(CommonState& st) {
  if (st.run.open_output) abandon_output(*st.run.open_output);
}

const char* severity_prefix(Severity severity) {
  switch (severity) {
    case Severity::Warning:
      return kMsgWarningPrefix.text;
    case Severity::Error:
      return kMsgErrorPrefix.text;
    case Severity::Fatal:
      return kMsgFatalPrefix.text;
    case Severity::Information:
      break;
  }
  return kMsgInformationPrefix.text;
}

void report_text(CommonState& st, Severity severity, int status, const std::string& text) {
  console_puts(st, "\r\n");
  console_puts(st, severity_prefix(severity));
  console_write(st, text.data(), text.size());
  console_puts(st, "\r\n");
  switch (severity) {
    case Severity::Warning:
      // The counters stop at UINT32_MAX instead of wrapping to 0.
      if (status != 0 && st.run.warning_count != UINT32_MAX) ++st.run.warning_count;
      break;
    case Severity::Error:
      if (st.run.error_count != UINT32_MAX) ++st.run.error_count;
      st.run.exit_status = static_cast<uint8_t>(status);
      break;
    case Severity::Fatal:
      // Deleting and flushing must come before the throw, which ends this function. The status
      // travels in the exception; exit_status keeps its value.
      remove_unfinished_output(st);
      console_flush(st);
      throw FatalStop{status};
    case Severity::Information:
      break;
  }
}

}  // namespace doriduz
