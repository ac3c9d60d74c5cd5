// krxdump on a module file: the file read, checked and dumped as text and
// as JSON, as `krxdump`, `krxdump --check` and `krxdump --json` do, its
// size report made as text and picture (`krxdump --size`, `--size-svg`),
// and its images listed as `krxdump --hex --disassemble` does. Beyond ending
// at all: a file with a part that cannot be read is never sound, nor is its
// listing, reading and dumping the same bytes again gives the same result,
// and the size report's blocks add up to the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "disasm/listing.h"
#include "harness.h"
#include "krxfile/dump.h"
#include "krxfile/krxfile.h"
#include "krxfile/size_report.h"

namespace {

std::string joined(const std::vector<doriduz::krx::Problem>& problems) {
  std::string s;
  for (const doriduz::krx::Problem& p : problems) s += p.text + "\n";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using doriduz::fuzz::broken_rule;
  using namespace doriduz::krx;
  Module m = read_module(data, size);
  std::vector<Problem> problems = check_module(m);
  std::string text = dump_text(m, "FUZZ.KRX");
  std::string json = dump_json(m, "FUZZ.KRX", problems);

  bool unreadable = false;
  for (const Problem& p : m.problems) unreadable = unreadable || p.unreadable;
  if (unreadable && problems.empty()) broken_rule("an unreadable module checked sound", text);

  Module again = read_module(data, size);
  if (dump_text(again, "FUZZ.KRX") != text) broken_rule("two reads of the same bytes dumped differently", text);
  if (joined(check_module(again)) != joined(problems))
    broken_rule("two reads of the same bytes checked differently", joined(problems));
  if (dump_json(again, "FUZZ.KRX", problems) != json) broken_rule("two reads of the same bytes gave two JSON dumps", json);

  SizeReport sizes = size_report(m, std::string_view(reinterpret_cast<const char*>(data), size), "FUZZ.KRX", nullptr, "");
  uint64_t counted = 0;
  for (const SizeRow& b : sizes.blocks) counted += b.bytes;
  if (counted != size) broken_rule("the size report's blocks do not add up to the file", size_text(sizes));
  if (size_svg(sizes).empty()) broken_rule("no size picture", size_text(sizes));

  // The listing reads the images themselves: every byte it shows must lie
  // in the file (the sanitizers see any other read).
  doriduz::disasm::ListingOptions o;
  o.hex_code = o.hex_data = o.disassemble = true;
  std::string bytes(reinterpret_cast<const char*>(data), size), listing;
  bool listed = doriduz::disasm::list_module(m, bytes, "FUZZ.KRX", o,
                                             [&listing](const std::string& line) { listing += line + "\n"; });
  if (unreadable && listed) broken_rule("an unreadable module listed as sound", listing);
  return 0;
}
