// Names for addresses: the module's exports, then the publics of a map file
// moved by the bases the link gave them; lines of any other form and publics
// outside the images are left out.
#include <gtest/gtest.h>

#include "loader/module_runner.h"
#include "loader/symbols.h"

namespace doriduz {
namespace {

TEST(Symbols, MapFilePublicsAtTheLinksBases) {
  loader::ModuleImage image;
  image.code_length = 0x100;
  image.data_length = 0x40;
  image.exports = {{"Start", 0x80000010u}, {"table", 0x00000008u}};
  loader::Symbols symbols(image);
  const std::string map =
      "  CODE 00100010 Start                               (MAIN)\r\n"
      "  CODE 00100050 helper                              (MAIN)\r\n"
      "  DATA 00201008 table                               (MAIN)\r\n"
      "  DATA 00201020 buffer                              ()\r\n"
      "  CODE 00100050 helper                              (MAIN)\r\n"  // listed again by address
      "  CODE 00109000 far_away                            (MAIN)\r\n"  // past the code image
      "  CODE 0010ZZ50 broken                              (MAIN)\r\n"
      "  CODE 00100060 no_module\r\n"
      "  PFX@main                                          CODE 00000120\r\n"
      "CODE 00000010 (add DATA load base)\r\n"
      "  CODE 001000\r\n"
      "\x01\xFF garbage\r\n";
  EXPECT_EQ(symbols.add_map_file(map), 2u);
  struct Case {
    bool code;
    uint32_t offset;
    const char* name;  // nullptr: no symbol
    uint32_t distance;
  };
  const Case cases[] = {
      {true, 0x55, "helper", 5}, {true, 0x4F, "Start", 0x3F}, {false, 0x21, "buffer", 1},
      {false, 0x08, "table", 0}, {true, 0x0F, nullptr, 0},    {false, 0x07, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string name;
    uint32_t distance = 0;
    ASSERT_EQ(symbols.nearest(c.code, c.offset, name, distance), c.name != nullptr);
    if (!c.name) continue;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(distance, c.distance);
  }
}

}  // namespace
}  // namespace doriduz
