/*
 * Reads test scripts, judges the calls' outcomes and writes the reports. parse_script() turns the
 * text into ScriptLine records, check_outcome() compares one record with what its call did and
 * returns the mismatches, and the two report functions print the lines with their mismatches.
 * Running the calls is left to the user of these functions, who must keep the results in the order
 * of the lines, since the reports pair them by index. An empty mismatch list means that the line
 * passed.
 */
#include "loader/script.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/format.h"

namespace doriduz::loader {

namespace {

// A carriage return is dropped at the end, where a file with CRLF line ends leaves one behind its
// text; at the front it is kept.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The whole text must be a number: strtod's end pointer has to reach the terminator, so "1.5x"
// fails. Infinities, NaN and numbers that overflow a double, such as 1e999, are refused. `value`
// may be changed even when the result is false.
bool parse_real(const std::string& text, double& value) {
  if (text.empty() || text.size() > 64) return false;
  char* end = nullptr;
  value = strtod(text.c_str(), &end);
  return end && *end == '\0' && std::isfinite(value);
}

// "TEXT" or hex:BYTES as a whole word.
bool parse_bytes(const std::string& text, std::string& bytes, std::string& error) {
  if (text.rfind("hex:", 0) == 0) {
    if (parse_hex_bytes(text.substr(4), bytes) && !bytes.empty()) return true;
    error = "hex: needs pairs of hexadecimal digits";
    return false;
  }
  // parse_quoted moves `at` past the closing quote; anything left behind it makes the word an
  // error.
  size_t at = 0;
  if (!parse_quoted(text, at, bytes, error)) return false;
  if (at == text.size()) return true;
  error = "text after the string's closing quote";
  return false;
}

// Splits at the first blank into a keyword and its operand. A text whose first word is no keyword
// is tried as an EAX number, so a misspelt keyword ends in the "unknown expectation" message.
// `line.args` must already be filled, because outN is checked against them.
bool parse_expectation(const std::string& text, const ScriptLine& line, Expectation& e, std::string& error) {
  e = Expectation{};
  size_t space = text.find_first_of(" \t");
  std::string word = text.substr(0, space);
  std::string rest = space == std::string::npos ? "" : trim(text.substr(space));
  if (word == "edx:eax") {
    e.kind = Expectation::kEdxEax;
    if (parse_integer(rest, ~uint64_t{0}, e.number)) return true;
    error = "edx:eax needs a 64-bit number";
    return false;
  }
  if (word == "exit") {
    e.kind = Expectation::kExit;
    if (parse_integer(rest, 0xFFFFFFFFull, e.number)) return true;
    error = "exit needs a number";
    return false;
  }
  if (word == "st0") {
    e.kind = Expectation::kSt0;
    size_t tilde = rest.find('~');
    // Without a tilde the tolerance is 0, which asks for equality. "3.14 ~ 0.01" splits into 3.14
    // and 0.01, both trimmed; a tilde with nothing after it fails, as parse_real refuses an empty
    // text.
    std::string tolerance = tilde == std::string::npos ? "0" : trim(rest.substr(tilde + 1));
    if (parse_real(trim(rest.substr(0, tilde)), e.real) && parse_real(tolerance, e.tolerance) && e.tolerance >= 0)
      return true;
    error = "st0 needs a number and, after ~, a tolerance of 0 or more";
    return false;
  }
  if (word == "prints") {
    e.kind = Expectation::kPrints;
    return parse_bytes(rest, e.text, error);
  }
  if (word == "fault") {
    e.kind = Expectation::kFault;
    // A bare "fault" leaves the text empty, which check_outcome() accepts for whatever message the
    // fault has.
    return rest.empty() || parse_bytes(rest, e.text, error);
  }
  // The length test sends a bare "out" on to the number case below.
  if (word.size() > 3 && word.rfind("out", 0) == 0) {
    uint64_t n = 0;
    size_t outs = 0;
    for (const CallArg& a : line.args) outs += a.kind == CallArg::kOut;
    // N counts the out: arguments alone, from 1: in a call with a number, an out:, a string and
    // another out:, out2 is the fourth argument. Refusing 0 here keeps n - 1 below from wrapping.
    if (!parse_integer(word.substr(3), 1000, n) || n == 0 || n > outs) {
      error = format("%s: the call has %zu out: argument%s", word.c_str(), outs, outs == 1 ? "" : "s");
      return false;
    }
    e.kind = Expectation::kOut;
    e.out_index = static_cast<size_t>(n - 1);
    return parse_bytes(rest, e.text, error);
  }
  e.kind = Expectation::kEax;
  // The whole text is read, not just the first word, so "5 6" is an error instead of passing as 5.
  if (parse_integer(text, 0xFFFFFFFFull, e.number)) return true;
  error = std::string("unknown expectation ") + quote_bytes(text);
  return false;
}

// The low 32 bits in both readings: 0xFFFFFFFF prints as "0xFFFFFFFF (-1)".
std::string dword_text(uint64_t v) {
  return format("0x%08X (%d)", static_cast<uint32_t>(v), static_cast<int32_t>(static_cast<uint32_t>(v)));
}

std::string state_text(const CallOutcome& o) {
  if (o.state == CallOutcome::kFaulted) return o.fault;
  if (o.state == CallOutcome::kExited) return format("exit(%d)", o.exit_status);
  return std::string("returned ") + dword_text(o.eax);
}

// A YAML single-quoted scalar; the texts are printable already.
std::string yaml_quoted(const std::string& s) {
  // Within single quotes YAML has one escape, the doubled quote: it's becomes 'it''s'.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Works character by character, so the & of an entity just added is not escaped again. The double
// quote is replaced because the result also goes into attributes. Control characters other than
// newline and tab become a question mark, as XML 1.0 forbids most of them.
std::string xml_escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else if (c < 0x20 && c != '\n' && c != '\t') out += '?';
    else out += static_cast<char>(c);
  }
  return out;
}

// Module names compare case-insensitively, as the dependency list's do.
bool same_name(const std::string& a, const std::string& b) {
  // Below, the characters go through unsigned char because tolower is undefined for negative
  // values other than EOF.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

// Handles the text line by line; a bad line adds one message and reading goes on, so a single run
// reports the errors of the whole script. `lines` keeps the good lines even when the result is
// false.
bool parse_script(const std::string& text, std::vector<ScriptLine>& lines, std::vector<std::string>& errors,
                  const std::vector<std::string>& modules) {
  lines.clear();
  errors.clear();
  size_t at = 0;
  int number = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string raw = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    // Counted before blank lines and comments are skipped, so that messages and reports give the
    // line's place in the file.
    ++number;
    // A # outside strings starts a comment.
    size_t hash = find_outside_quotes(raw, "#");
    std::string s = trim(hash == std::string::npos ? raw : raw.substr(0, hash));
    if (s.empty()) continue;
    auto fail = [&](const std::string& why) { errors.push_back(format("line %d: ", number) + why); };
    // The number parsing works on C strings and would stop at a NUL, taking the text before it for
    // the whole.
    if (s.find('\0') != std::string::npos) {
      fail("a NUL byte");
      continue;
    }
    ScriptLine line;
    line.line = number;
    size_t arrow = find_outside_quotes(s, "=>");
    line.call = trim(s.substr(0, arrow));
    // The first colon ends either a module's name or the procedure's. With MOD loaded,
    // "MOD:PROC:1,2" gives module MOD, and the colon is searched again in "PROC:1,2" to separate
    // the arguments. Without it, the procedure is MOD and "PROC:1,2" its arguments. The module's
    // name is thus preferred over a procedure of the same name.
    size_t colon = line.call.find(':');
    std::string call = line.call;
    if (colon != std::string::npos) {
      std::string first = trim(call.substr(0, colon));
      for (const std::string& m : modules)
        if (same_name(first, m)) {
          // Stored in the spelling of `modules`, not the script's, so later lookups can compare
          // exactly.
          line.module = m;
          call = trim(call.substr(colon + 1));
          colon = call.find(':');
          break;
        }
    }
    line.name = trim(call.substr(0, colon));
    if (line.name.empty() || line.name.find_first_of(" \t\"") != std::string::npos) {
      fail("a line starts with the name of a procedure");
      continue;
    }
    std::string error;
    // The arguments are parsed before the expectations, which need the number of out: arguments.
    if (colon != std::string::npos && !parse_call_args(call.substr(colon + 1), line.args, error)) {
      fail(error);
      continue;
    }
    if (arrow != std::string::npos) {
      std::vector<std::string> parts;
      if (!split_outside_quotes(s.substr(arrow + 2), ';', parts)) {
        fail("a string without its closing \"");
        continue;
      }
      // The inner loop's break leaves just that loop; the flag carries the failure out so that the
      // line is dropped as a whole.
      bool ok = true;
      for (const std::string& p : parts) {
        Expectation e;
        if (!parse_expectation(p, line, e, error)) {
          // `error` may be unset or left over for an empty part, hence the message of its own.
          fail(p.empty() ? std::string("an empty expectation") : error);
          ok = false;
          break;
        }
        line.expect.push_back(std::move(e));
        line.expect_texts.push_back(p);
      }
      if (!ok) continue;
    }
    // The line's name in the reports: the call and its expectations with the
    // spaces that align them in the file taken out.
    line.text = line.call;
    for (size_t i = 0; i < line.expect_texts.size(); ++i) line.text += (i ? "; " : " => ") + line.expect_texts[i];
    lines.push_back(std::move(line));
  }
  // Reported only when there is no other error, since a script whose calls were all unreadable has
  // its messages already.
  if (lines.empty() && errors.empty()) errors.push_back("the script has no call");
  return errors.empty();
}

// Checks the expectations independently, so one line can give several mismatches. A line without
// expectations passes unless the call faulted.
std::vector<Mismatch> check_outcome(const ScriptLine& line, const CallOutcome& o) {
  std::vector<Mismatch> out;
  bool fault_expected = false;
  for (const Expectation& e : line.expect) fault_expected = fault_expected || e.kind == Expectation::kFault;
  // An unexpected fault is reported once, in place of a mismatch for each value that the call
  // could not deliver.
  if (o.state == CallOutcome::kFaulted && !fault_expected) {
    out.push_back({"result", "a return", state_text(o)});
    return out;
  }
  for (const Expectation& e : line.expect) {
    switch (e.kind) {
      case Expectation::kFault:
        // The expected text may stand anywhere in the message; an empty one is found at position 0
        // and so matches.
        if (o.state != CallOutcome::kFaulted)
          out.push_back({"result",
                         e.text.empty() ? std::string("a fault") : std::string("a fault: ") + quote_bytes(e.text),
                         state_text(o)});
        else if (o.fault.find(e.text) == std::string::npos)
          out.push_back({"fault", std::string("a fault: ") + quote_bytes(e.text), state_text(o)});
        break;
      case Expectation::kExit:
        // The status is compared as unsigned, like the number from the script: exit(-1) matches
        // 0xFFFFFFFF.
        if (o.state != CallOutcome::kExited || static_cast<uint32_t>(o.exit_status) != e.number)
          out.push_back({"exit", format("exit(%d)", static_cast<int32_t>(static_cast<uint32_t>(e.number))),
                         state_text(o)});
        break;
      case Expectation::kEax:
        // The state is tested as well, because after an exit or a fault EAX is no result, even if
        // the number happens to agree.
        if (o.state != CallOutcome::kReturned || o.eax != e.number)
          out.push_back({"eax", dword_text(e.number), state_text(o)});
        break;
      case Expectation::kEdxEax:
        if (o.state != CallOutcome::kReturned || o.edx_eax != e.number)
          out.push_back({"edx:eax", format("0x%016llX (%lld)", static_cast<unsigned long long>(e.number),
                                           static_cast<long long>(e.number)),
                         o.state != CallOutcome::kReturned
                             ? state_text(o)
                             : format("0x%016llX (%lld)", static_cast<unsigned long long>(o.edx_eax),
                                      static_cast<long long>(o.edx_eax))});
        break;
      case Expectation::kSt0: {
        std::string expected = format("%.15g", e.real);
        if (e.tolerance > 0) expected += format(" ~ %.15g", e.tolerance);
        // The comparison below is written as "not within tolerance" so that a NaN in ST0, for
        // which <= is false, counts as a mismatch. The value got is printed with 17 digits to show
        // differences in the last bits: 0.30000000000000004 against 0.3.
        if (o.state != CallOutcome::kReturned)
          out.push_back({"st0", expected, state_text(o)});
        else if (!o.has_st0)
          out.push_back({"st0", expected, "an empty x87 stack"});
        else if (!(std::fabs(o.st0 - e.real) <= e.tolerance))
          out.push_back({"st0", expected, format("%.17g", o.st0)});
        break;
      }
      case Expectation::kPrints:
        // Compared in full and whatever the state, so output can also be checked for a call that
        // ended through exit().
        if (o.printed != e.text) out.push_back({"prints", quote_bytes(e.text), quote_bytes(o.printed)});
        break;
      case Expectation::kOut: {
        std::string got = e.out_index < o.outs.size() ? o.outs[e.out_index] : "";
        std::string what = format("out%zu", e.out_index + 1);
        // Compares a prefix: expecting "AB" accepts a buffer starting "ABCD", while a shorter
        // buffer fails. The report shows at least 16 bytes of the buffer, if it has them, and not
        // the whole of a large one.
        if (got.compare(0, e.text.size(), e.text) != 0 || got.size() < e.text.size())
          out.push_back({what, quote_bytes(e.text), quote_bytes(got.substr(0, std::max(e.text.size(), size_t{16})))});
        break;
      }
    }
  }
  return out;
}

// A line without an entry in `results` is "not ok" with no details, so the stream still holds as
// many tests as its plan announces. Tests are numbered from 1 in script order, while the YAML
// block gives the line in the file.
std::string tap_report(const std::vector<ScriptLine>& lines, const std::vector<std::vector<Mismatch>>& results) {
  std::string s = std::string("TAP version 13\n") + format("1..%zu\n", lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    bool ok = i < results.size() && results[i].empty();
    // A # in the description would start a directive.
    std::string description;
    // A control character (a lone CR inside a line) would break the stream.
    for (unsigned char c : lines[i].text)
      description += c == '#' ? std::string("\\#") : c < 0x20 || c == 0x7F ? std::string("?") : std::string(1, c);
    s += format("%s %zu - ", ok ? "ok" : "not ok", i + 1) + description + "\n";
    if (ok || i >= results.size()) continue;
    s += std::string("  ---\n") + format("  line: %d\n", lines[i].line);
    for (const Mismatch& m : results[i]) {
      s += "  " + m.what + ":\n";
      s += std::string("    expected: ") + yaml_quoted(m.expected) + "\n";
      s += std::string("    got: ") + yaml_quoted(m.got) + "\n";
    }
    s += "  ...\n";
  }
  return s;
}

std::string junit_report(const std::string& suite, const std::vector<ScriptLine>& lines,
                         const std::vector<std::vector<Mismatch>>& results) {
  size_t failures = 0;
  // Counted ahead of the loop because the totals stand in the opening tags. A line without a
  // result counts as a failure here too.
  for (size_t i = 0; i < lines.size(); ++i) failures += i >= results.size() || !results[i].empty();
  std::string counts = format("tests=\"%zu\" failures=\"%zu\" errors=\"0\"", lines.size(), failures);
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites " + counts + ">\n";
  s += std::string("  <testsuite name=\"") + xml_escape(suite) + "\" " + counts + ">\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    s += std::string("    <testcase classname=\"") + xml_escape(suite) + "\" name=\"" +
         xml_escape(format("line %d: ", lines[i].line) + lines[i].text) + "\"";
    if (i < results.size() && results[i].empty()) {
      s += "/>\n";
      continue;
    }
    // The same mismatches twice: joined by "; " for the attribute, one to a line for the element's
    // body. Both stay empty for a line without a result.
    std::string message, body;
    if (i < results.size())
      for (const Mismatch& m : results[i]) {
        std::string one = m.what + ": expected " + m.expected + ", got " + m.got;
        message += (message.empty() ? "" : "; ") + one;
        body += one + "\n";
      }
    s += std::string(">\n      <failure message=\"") + xml_escape(message) + "\">" + xml_escape(body) + "</failure>\n";
    s += "    </testcase>\n";
  }
  return s + "  </testsuite>\n</testsuites>\n";
}

}  // namespace doriduz::loader
