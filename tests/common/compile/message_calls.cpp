// Compiled, not run: the sound calls compile, and each case that gives a
// message a value of the wrong kind, too few or too many values, or a text
// whose conversions do not match its declared values must not.
#include <string>

#include "common/diagnostics.h"

namespace doriduz {

#if defined(CASE_WRONG_TEXT)
inline constexpr Message<Text, int> kMsgSample{900, "File %s has %s bytes."};
#else
inline constexpr Message<Text, int> kMsgSample{900, "File %s has %d bytes."};
#endif

void calls(CommonState& st) {
  std::string name = "A.OBJ";
  InputPlace at{name, "a.asm", 0x1Ful};
  report_message(st, Severity::Warning, 0, kMsgSample, name, 12);
  report_message(st, Severity::Error, 151, kMsgRecordTooShort, "FIXUPP", at);
#if defined(CASE_WRONG_TYPE)
  report_message(st, Severity::Warning, 0, kMsgSample, 12, name);
#elif defined(CASE_TOO_FEW)
  report_message(st, Severity::Warning, 0, kMsgSample, name);
#elif defined(CASE_TOO_MANY)
  report_message(st, Severity::Warning, 0, kMsgSample, name, 12, 13);
#elif defined(CASE_PLACE_PARTS)
  report_message(st, Severity::Error, 151, kMsgRecordTooShort, "FIXUPP", name, "a.asm", 0x1Ful);
#endif
}

}  // namespace doriduz
