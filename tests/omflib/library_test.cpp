// The library format: the dictionary of a library written by another
// librarian read through its hash, libraries written here read back, and
// damaged headers and dictionaries refused without reading outside them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "omflib/library.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using omflib::Dictionary;
using omflib::LibraryFault;
using omflib::LibraryHeader;

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The THEADR name of the member at a page.
std::string member_name(const std::string& lib, const LibraryHeader& h, uint16_t page) {
  size_t at = size_t{page} * h.page_size;
  if (at + 4 > lib.size() || static_cast<uint8_t>(lib[at]) != 0x80) return "";
  return lib.substr(at + 4, static_cast<uint8_t>(lib[at + 3]));
}

TEST(OmfLibrary, FindsEveryNameOfAnotherLibrariansLibraryThroughItsDictionary) {
  const std::string lib = test::read_file(test::source_path("tests/omflib/data/REFLIB.LIB"));
  LibraryHeader h;
  ASSERT_EQ(omflib::read_library_header(bytes_of(lib), lib.size(), h), LibraryFault::None);
  EXPECT_EQ(h.page_size, 16u);
  EXPECT_EQ(h.dictionary_offset, 0x3EA0u);  // not on a 512-byte boundary
  Dictionary dictionary(bytes_of(lib) + h.dictionary_offset, h);
  std::istringstream names(test::read_file(test::source_path("tests/omflib/data/REFLIB.names")));
  std::string name, member;
  unsigned want_page = 0, count = 0;
  while (names >> name >> want_page >> member) {
    SCOPED_TRACE(name);
    uint16_t page = 0;
    ASSERT_EQ(dictionary.find(name, page), Dictionary::Result::Found);
    EXPECT_EQ(page, want_page);
    EXPECT_EQ(member_name(lib, h, page), member);
    ++count;
  }
  EXPECT_EQ(count, 323u);
  uint16_t page = 0;
  EXPECT_EQ(dictionary.find("no_such_name", page), Dictionary::Result::Absent);
  std::vector<Dictionary::Entry> entries;
  EXPECT_TRUE(dictionary.entries(entries));
  EXPECT_EQ(entries.size(), 323u);
}

// A member: THEADR with the name, MODEND.
std::string tiny_member(const std::string& name) {
  std::string m;
  m += '\x80';
  uint16_t length = static_cast<uint16_t>(name.size() + 2);
  m += static_cast<char>(length);
  m += static_cast<char>(length >> 8);
  m += static_cast<char>(name.size());
  m += name;
  m += '\0';
  m += "\x8A\x02\x00\x00\x00";
  return m;
}

// "m12", "name_12_": names with a number in them.
std::string numbered(const char* prefix, int n, const char* suffix = "") {
  char text[64];
  snprintf(text, sizeof text, "%s%d%s", prefix, n, suffix);
  return text;
}

TEST(OmfLibrary, WritesLibrariesThatReadBackAndAreTheSameBytesEachTime) {
  // Enough names to fill several blocks, names that differ only in case,
  // and a name given twice (entered for its first member).
  std::vector<omflib::LibraryMember> members;
  for (int i = 0; i < 300; ++i) {
    omflib::LibraryMember m;
    m.bytes = tiny_member(numbered("m", i));
    for (int k = 0; k < 4; ++k) m.publics.push_back(numbered("name_", i, "_") + std::string(k * 20, 'x'));
    members.push_back(m);
  }
  members[7].publics.push_back("name_3_");  // also member 3's
  for (bool case_sensitive : {false, true}) {
    std::string lib, again, error;
    ASSERT_TRUE(omflib::write_library(members, lib, error, case_sensitive)) << error;
    ASSERT_TRUE(omflib::write_library(members, again, error, case_sensitive)) << error;
    EXPECT_EQ(lib, again);
    LibraryHeader h;
    ASSERT_EQ(omflib::read_library_header(bytes_of(lib), lib.size(), h), LibraryFault::None);
    EXPECT_EQ(h.case_sensitive, case_sensitive);
    EXPECT_EQ(h.dictionary_offset % 512, 0u);
    Dictionary dictionary(bytes_of(lib) + h.dictionary_offset, h);
    for (size_t i = 0; i < members.size(); ++i) {
      for (const std::string& name : members[i].publics) {
        uint16_t page = 0;
        ASSERT_EQ(dictionary.find(name, page), Dictionary::Result::Found) << name;
        EXPECT_EQ(member_name(lib, h, page), name == "name_3_" ? "m3" : numbered("m", i));
      }
    }
    uint16_t page = 0;
    EXPECT_EQ(dictionary.find("NAME_5_", page),
              case_sensitive ? Dictionary::Result::Absent : Dictionary::Result::Found);
  }
}

TEST(OmfLibrary, DamagedHeadersAndDictionariesAreRefused) {
  std::string lib, error;
  ASSERT_TRUE(omflib::write_library({{tiny_member("a"), {"alpha"}}}, lib, error));
  LibraryHeader h;
  struct Case {
    const char* name;
    size_t at;
    std::string bytes;
    LibraryFault fault;
  };
  const Case cases[] = {
      {"not a library", 0, "\x80", LibraryFault::NotALibrary},
      {"page size 24", 1, std::string("\x15\x00", 2), LibraryFault::BadPageSize},
      {"page size 8", 1, std::string("\x05\x00", 2), LibraryFault::BadPageSize},
      {"dictionary past the end", 3, std::string("\x00\xF0\xFF\x00", 4), LibraryFault::DictionaryPastEnd},
      {"no dictionary blocks", 7, std::string("\x00\x00", 2), LibraryFault::DictionaryPastEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = lib;
    bad.replace(c.at, c.bytes.size(), c.bytes);
    EXPECT_EQ(omflib::read_library_header(bytes_of(bad), bad.size(), h), c.fault);
  }
  EXPECT_EQ(omflib::read_library_header(bytes_of(lib), 2, h), LibraryFault::NotALibrary);

  // Every bucket of every block pointing at the last byte of its block: the
  // look-up reports the damage and reads nothing past the dictionary.
  ASSERT_EQ(omflib::read_library_header(bytes_of(lib), lib.size(), h), LibraryFault::None);
  std::vector<uint8_t> dictionary(size_t{h.dictionary_blocks} * 512, 0);
  for (size_t b = 0; b < h.dictionary_blocks; ++b)
    for (size_t k = 0; k <= 37; ++k) dictionary[b * 512 + k] = 0xFF;
  Dictionary damaged(dictionary.data(), h);
  uint16_t page = 0;
  EXPECT_EQ(damaged.find("alpha", page), Dictionary::Result::Damaged);
  std::vector<Dictionary::Entry> entries;
  EXPECT_FALSE(damaged.entries(entries));
  // Every block full and every bucket taken by other names: the search
  // ends after each block once.
  std::vector<uint8_t> full(size_t{h.dictionary_blocks} * 512, 0);
  for (size_t b = 0; b < h.dictionary_blocks; ++b) {
    for (size_t k = 0; k < 37; ++k) full[b * 512 + k] = 19;
    full[b * 512 + 37] = 0xFF;
    full[b * 512 + 38] = 1;
    full[b * 512 + 39] = 'z';
  }
  EXPECT_EQ(Dictionary(full.data(), h).find("alpha", page), Dictionary::Result::Absent);
}

}  // namespace
}  // namespace doriduz
