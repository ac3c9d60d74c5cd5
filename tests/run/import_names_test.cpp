// Imports named by a person: whole, or by the name after their prefix when
// that is unambiguous.
#include <gtest/gtest.h>

#include "loader/import_names.h"

namespace doriduz {
namespace {

TEST(ImportNames, WholeNameOrTheOneImportWithThatNameAfterItsPrefix) {
  loader::ModuleImage image;
  for (const char* name : {"KRTS@printf", "KRTS@width", "GFX@width", "ask", "KRTS@ask", "@odd"})
    image.imports.push_back({name, {}});
  struct Case {
    const char* given;
    const char* found;  // nullptr: refused
    const char* error;
  };
  const Case cases[] = {
      {"KRTS@printf", "KRTS@printf", ""},
      {"printf", "KRTS@printf", ""},
      {"GFX@width", "GFX@width", ""},
      {"width", nullptr, "width: several imports have this name after their prefix (KRTS@width, GFX@width)"},
      {"ask", "ask", ""},  // the whole name wins over a prefixed one
      {"@odd", "@odd", ""},
      {"odd", nullptr, "odd: the module imports no such name"},
      {"KRTS@puts", nullptr, "KRTS@puts: the module imports no such name"},
      {"", nullptr, ": the module imports no such name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    std::string error;
    std::optional<std::string> found = loader::find_import(image, c.given, error);
    if (c.found) {
      ASSERT_TRUE(found) << error;
      EXPECT_EQ(*found, c.found);
    } else {
      EXPECT_FALSE(found);
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
  }
}

}  // namespace
}  // namespace doriduz
