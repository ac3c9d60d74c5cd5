// Test scripts without a module: each kind of expectation checked against
// outcomes a call can have, and lines of any bytes read without a crash.
#include <gtest/gtest.h>

#include <random>

#include "loader/script.h"

namespace doriduz::loader {
namespace {

ScriptLine one_line(const std::string& text) {
  std::vector<ScriptLine> lines;
  std::vector<std::string> errors;
  EXPECT_TRUE(parse_script(text, lines, errors)) << (errors.empty() ? "" : errors[0]);
  return lines.empty() ? ScriptLine{} : lines[0];
}

CallOutcome returned(uint32_t eax) {
  CallOutcome o;
  o.eax = eax;
  o.edx_eax = 0xFFFFFFFF00000000ull | eax;
  return o;
}

// Each case: a line, what the call did, and the expectations that fail
// (their names, in order; empty when the line passes).
TEST(ScriptCheck, ExpectationsAgainstOutcomes) {
  CallOutcome exited;
  exited.state = CallOutcome::kExited;
  exited.exit_status = -2;
  CallOutcome faulted;
  faulted.state = CallOutcome::kFaulted;
  faulted.fault = "fault at 0x00100000 (F+0x0): invalid instruction";
  CallOutcome real = returned(0);
  real.has_st0 = true;
  real.st0 = 0.1 + 0.2;
  CallOutcome printed = returned(3);
  printed.printed = std::string("a\0b", 3);
  printed.outs = {std::string("xy\0\0", 4), "ab"};
  struct Case {
    const char* line;
    CallOutcome outcome;
    std::string failed;
  };
  const Case cases[] = {
      {"F => -1", returned(0xFFFFFFFF), ""},
      {"F => 0xFFFFFFFF", returned(0xFFFFFFFE), "eax"},
      {"F => edx:eax -4294967295", returned(1), ""},
      {"F => edx:eax 1", returned(1), "edx:eax"},
      {"F => exit -2", exited, ""},
      {"F => exit 2", exited, "exit"},
      {"F => 0", exited, "eax"},
      {"F", exited, ""},
      {"F", faulted, "result"},
      {"F => 1; prints \"x\"", faulted, "result"},
      {"F => fault", faulted, ""},
      {"F => fault \"invalid instruction\"", faulted, ""},
      {"F => fault \"divide\"", faulted, "fault"},
      {"F => fault", returned(0), "result"},
      {"F => st0 0.3", real, "st0"},
      {"F => st0 0.3 ~ 1e-15", real, ""},
      {"F => st0 0", returned(0), "st0"},
      {"F => st0 0", exited, "st0"},
      {"F:out:4,out:2 => prints \"a\\0b\"; out1 \"xy\\0\"; out2 hex:61 62", printed, ""},
      {"F:out:4,out:2 => prints \"a\"; out1 \"xyz\"; out2 \"abc\"", printed, "prints out1 out2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string failed;
    for (const Mismatch& m : check_outcome(one_line(c.line), c.outcome)) failed += (failed.empty() ? "" : " ") + m.what;
    EXPECT_EQ(failed, c.failed);
  }
}

// Every prefix of a script and lines of random bytes are read or refused
// with messages, never more.
TEST(ScriptCheck, AnyBytesAreReadOrRefused) {
  const std::string sample =
      "# c\nF:\"a,\\\"b\\x4\",hex:0A0b,out:3,-7 => 1; edx:eax -1; st0 1e3 ~ 0.5; prints \"\\n#\"; out1 hex:00\n"
      "G => fault \"x\"; exit 0x10\n";
  std::mt19937 random(7);
  std::vector<std::string> inputs;
  for (size_t n = 0; n <= sample.size(); ++n) inputs.push_back(sample.substr(0, n));
  for (int i = 0; i < 2000; ++i) {
    std::string s = sample;
    for (int k = 0; k < 4; ++k) s[random() % s.size()] = static_cast<char>(random() % 256);
    inputs.push_back(s);
  }
  for (const std::string& in : inputs) {
    std::vector<ScriptLine> lines;
    std::vector<std::string> errors;
    bool ok = parse_script(in, lines, errors);
    EXPECT_EQ(ok, errors.empty());
    if (!ok) continue;
    std::vector<std::vector<Mismatch>> results;
    for (const ScriptLine& l : lines) results.push_back(check_outcome(l, CallOutcome{}));
    EXPECT_EQ(tap_report(lines, results).rfind("TAP version 13\n", 0), 0u);
    EXPECT_NE(junit_report("s", lines, results).find("</testsuites>"), std::string::npos);
  }
}

}  // namespace
}  // namespace doriduz::loader
