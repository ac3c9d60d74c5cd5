// krxrun's test scripts: one call a line with what it must give, run against
// a loaded module (and the modules it depends on) and reported as TAP (and
// JUnit XML).
//
//   # a comment; blank lines are skipped
//   CALL [=> EXPECT [; EXPECT]...]
//
// CALL is a call as on the command line ([MODULE:]NAME[:ARG,...], MODULE
// one of the loaded modules' names). EXPECT is one of
//   NUMBER                  EAX
//   edx:eax NUMBER          the 64-bit result in EDX:EAX
//   st0 REAL [~ TOLERANCE]  the floating-point result in ST0, within TOLERANCE
//   prints "TEXT"           what the call wrote to standard output, whole
//   outN "TEXT" | outN hex:BYTES
//                           the N-th out: buffer of the call begins with these bytes
//   exit NUMBER             the call ended through exit() with this status
//   fault ["TEXT"]          the call faulted (its message containing TEXT)
// A call with no EXPECT passes when it returns or exits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loader/call_args.h"

namespace doriduz::loader {

struct Expectation {
  enum Kind { kEax, kEdxEax, kSt0, kPrints, kOut, kExit, kFault };
  Kind kind = kEax;
  uint64_t number = 0;               // kEax, kEdxEax, kExit (two's complement)
  double real = 0, tolerance = 0;    // kSt0
  std::string text;                  // kPrints, kOut (bytes), kFault (may be empty)
  size_t out_index = 0;              // kOut, 0-based among the call's out: arguments
};

struct ScriptLine {
  int line = 0;
  std::string text;  // CALL => EXPECT; EXPECT, spaced evenly
  std::string call;    // CALL as written
  std::string module;  // MODULE when CALL begins with a loaded module's name, else ""
  std::string name;    // the procedure
  std::vector<CallArg> args;
  std::vector<Expectation> expect;
  std::vector<std::string> expect_texts;  // as written
};

// Reads a script; false with one message for each line it cannot read
// ("line N: ..."). A script with no call is an error too. A call beginning
// with one of `modules` (case-insensitively) and a colon names that module's
// procedure.
bool parse_script(const std::string& text, std::vector<ScriptLine>& lines, std::vector<std::string>& errors,
                  const std::vector<std::string>& modules = {});

// What a call did, as the checks read it.
struct CallOutcome {
  enum State { kReturned, kExited, kFaulted };
  State state = kReturned;
  uint32_t eax = 0;
  uint64_t edx_eax = 0;
  bool has_st0 = false;
  double st0 = 0;
  int32_t exit_status = 0;
  std::string fault;    // the fault's one-line message: "fault at 0x... (where): what" or "fault: what"
  std::string printed;  // its standard output
  std::vector<std::string> outs;
};

// One expectation that did not hold.
struct Mismatch {
  std::string what, expected, got;
};

std::vector<Mismatch> check_outcome(const ScriptLine& line, const CallOutcome& outcome);

// A script's results: the TAP version 13 stream (plan first, a YAML block
// under each failure) and a JUnit XML document with one test case a line.
std::string tap_report(const std::vector<ScriptLine>& lines, const std::vector<std::vector<Mismatch>>& results);
std::string junit_report(const std::string& suite, const std::vector<ScriptLine>& lines,
                         const std::vector<std::vector<Mismatch>>& results);

}  // namespace doriduz::loader
