// Objects written the way assemblers write them for the flat model: FLAT as
// the frame of every fixup, communal variables declared in several objects,
// exports declared in the object, and a stack segment. Linked by the built
// linker from NASM sources and run at two placements of the images.
#include <gtest/gtest.h>

#include "loader/module_runner.h"
#include "support/nasm_support.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using loader::ModuleRunner;
using test::TempDir;

// The segments of the flat model, each in the FLAT group.
constexpr const char* kFlatSegments =
    "segment _TEXT public align=16 class=CODE use32 flat\n"
    "segment _DATA public align=4 class=DATA use32 flat\n"
    "group DGROUP _DATA\n";

// start: code to communal data, data to code (a pointer called through),
// a call to another object; the total from three declarations of `total`
// plus `counter`, which one object defines and two declare communal.
const char* const kMain = R"(
common total 4
common counter 4
extern add_to_total
global start
global stop
global Total
export start
export Total
segment _TEXT
start:
  mov dword [total], 40
  push dword 2
  call add_to_total
  add esp, 4
  mov eax, [fnptr]
  call eax
  mov ecx, [counter]
  imul ecx, ecx, 100
  add eax, ecx
  ret
stop:
  xor eax, eax
  ret
Total:
  mov eax, [total]
  ret
segment _DATA
fnptr: dd Total
segment stk stack class=STACK use32
  resb 64
)";

const char* const kOps = R"(
common total 8
common counter 2
global add_to_total
segment _TEXT
add_to_total:
  mov eax, [esp+4]
  add [total], eax
  mov dword [total+4], 0x55555555
  ret
)";

const char* const kMore = R"(
common total 2
global counter
segment _DATA
counter: dd 5
)";

TEST(FlatModel, LinksAndRunsAtTwoPlacements) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  TempDir dir;
  const std::pair<const char*, const char*> sources[] = {{"FMAIN.OBJ", kMain}, {"FOPS.OBJ", kOps}, {"FMORE.OBJ", kMore}};
  for (const auto& [object, text] : sources) {
    auto a = test::assemble_obj(dir.path(), object, std::string(kFlatSegments) + text);
    ASSERT_TRUE(a.ok) << a.messages;
  }
  test::write_file(dir.file("FLAT.DEF"), "DESCRIPTION \"flat model\"\r\nOUTPUT flat\r\nINPUT fmain fops fmore\r\nSTART start\r\nEXIT stop\r\nMAP\r\n");
  test::RunResult r = test::run_executable(dir.path(), {"FLAT.DEF"});
  ASSERT_EQ(r.status, 0) << r.console;
  // Only the notes that FLAT has no segments and that the stack segment
  // becomes data; no fixup is refused.
  EXPECT_EQ(r.console.find("ERROR"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("Group FLAT has no segments."), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("WARNING: Stack segment stk"), std::string::npos) << r.console;
  // The map lists the communal variable among the publics, in its segment.
  const std::string map = test::read_file(dir.file("FLAT.MAP"));
  EXPECT_NE(map.find("COMMUNAL"), std::string::npos) << map;
  EXPECT_NE(map.find(" total "), std::string::npos) << map;

  if (!loader::emulator_available()) GTEST_SKIP() << "built without the unicorn emulator";
  const std::string bytes = test::read_file(dir.file("FLAT.KRX"));
  for (auto [code, data] : {std::pair<uint32_t, uint32_t>{0x00100000, 0x00800000}, {0x00400000, 0x00200000}}) {
    SCOPED_TRACE(code);
    ModuleRunner run(bytes, code, data);
    // 40 + 2 through the pointer to Total, plus 5 x 100 from the public
    // counter; the 8-byte total keeps its upper half to itself.
    EXPECT_EQ(run.call_start(), 542u);
    // The exports come from the objects' export comments.
    ASSERT_EQ(run.image().exports.count("start"), 1u);
    ASSERT_EQ(run.image().exports.count("Total"), 1u);
    EXPECT_EQ(run.call(run.image().exports.at("Total") & 0x7FFFFFFFu), 42u);
  }
}

}  // namespace
}  // namespace doriduz
