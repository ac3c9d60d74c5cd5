// Messages, counting and the exit status. Reads and writes run.exit_status,
// run.error_count, run.warning_count; a fatal report deletes the file that
// run.open_output names (the module file, or the map file while it is written).
//
// All console text of the linker goes through console_printf/console_write,
// so a test can capture it (run.console_capture) and compare it byte for byte.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "common/message_catalogue.h"
#include "common/run_state.h"

namespace doriduz {

enum class Severity : uint8_t { Warning, Error, Fatal, Information };

// "WARNING: ", "ERROR: ", "FATAL: ", "INFORMATION:  ".
const char* severity_prefix(Severity severity);

// Thrown by a FATAL report after it has deleted the module file; run_link
// catches it and ends the run with the status.
struct FatalStop {
  int status;
};

void console_write(CommonState& st, const char* text, size_t length);
void console_puts(CommonState& st, const char* text);
void console_printf(CommonState& st, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void console_vprintf(CommonState& st, const char* format, va_list args);
void console_flush(CommonState& st);

// Prints CR LF, the severity's prefix, the message formatted with its
// values, CR LF; then counts (WARNING with a non-zero status, ERROR), sets
// the pending status (ERROR), or deletes the module file and throws
// FatalStop (FATAL).
void report_text(CommonState& st, Severity severity, int status, const std::string& text);

template <typename... Args>
void report_message(CommonState& st, Severity severity, int status, const Message<Args...>& message,
                    std::type_identity_t<Args>... values) {
  report_text(st, severity, status, format_message(message, values...));
}

// A console line of the catalogue (banner, progress, counts).
template <typename... Args>
void console_message(CommonState& st, const Message<Args...>& message, std::type_identity_t<Args>... values) {
  std::string text = format_message(message, values...);
  console_write(st, text.data(), text.size());
}

// Closes and deletes the file that run.open_output names when the run
// created it (the module file, or the map file while it is written): its
// temporary file and the file under its name.
void remove_unfinished_output(CommonState& st);


}  // namespace doriduz
