// elf2omf's archive mode: real `ar` archives of gcc -m32 objects turned into
// OMF libraries (members, dictionary, distinct module names, members left
// out with a note), several inputs into one library, and damaged archives,
// which must end in a message and a status, never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "c_build.h"
#include "elfconv/archive.h"
#include "omflib/library.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::TempDir;

const char* const kAlphaC = "int alpha(int x) { return x + 1; }\nstatic int hidden(int x) { return x; }\n"
                            "int alpha_cell = 5;\nint use_hidden(int x) { return hidden(x); }\n";
const char* const kBetaC = "extern int alpha(int);\nint beta_value(int x) { return alpha(x) * 2; }\n";
const char* const kTlsC = "__thread int per_thread;\nint tls_read(void) { return per_thread; }\n";
const char* const kGammaC = "int gamma_two(void) { return 2; }\n";

// The members of a library: each module's THEADR name and its records read
// sound; and the dictionary of its header.
struct LibraryView {
  omflib::LibraryHeader header;
  std::vector<std::string> modules;
  std::string bytes;

  bool finds(const std::string& name) const {
    omflib::Dictionary d(reinterpret_cast<const uint8_t*>(bytes.data()) + header.dictionary_offset, header);
    uint16_t page = 0;
    return d.find(name, page) == omflib::Dictionary::Result::Found;
  }
};

LibraryView read_library(const std::string& bytes) {
  LibraryView v;
  v.bytes = bytes;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(omflib::read_library_header(data, bytes.size(), v.header), omflib::LibraryFault::None);
  if (v.header.page_size == 0) return v;
  // Members start on page boundaries after the header, up to the end record.
  size_t pos = v.header.page_size;
  while (pos < v.header.dictionary_offset && data[pos] == 0x80) {
    std::vector<uint8_t> rest(data + pos, data + v.header.dictionary_offset);
    // The member runs to its MODEND record.
    size_t end = 0;
    while (end + 3 <= rest.size()) {
      const size_t len = rest[end + 1] | rest[end + 2] << 8;
      const uint8_t type = rest[end];
      end += 3 + len;
      if (type == 0x8A || type == 0x8B) break;
    }
    rest.resize(std::min(end, rest.size()));
    std::vector<OmfRecord> records;
    std::string why;
    EXPECT_TRUE(test::read_records(rest, records, why)) << why;
    v.modules.emplace_back(reinterpret_cast<const char*>(rest.data() + 4), rest[3]);
    pos += (end + v.header.page_size - 1) / v.header.page_size * v.header.page_size;
  }
  EXPECT_EQ(data[pos], omflib::kLibraryEnd);
  return v;
}

// An archive with a long GNU member name, a member named twice (ar q), and
// a member that uses thread-local storage.
TEST(ElfArchive, ConvertsRealArchiveIntoLibrary) {
  TempDir dir;
  ASSERT_EQ(test::compile_c(dir.path(), "gcc", "alpha.c", kAlphaC).status, 0);
  ASSERT_EQ(test::compile_c(dir.path(), "gcc", "beta_with_a_long_member_name.c", kBetaC).status, 0);
  ASSERT_EQ(test::compile_c(dir.path(), "gcc", "tls.c", kTlsC).status, 0);
  test::ShellResult ar = test::run_in(
      dir.path(), "ar rc libx.a alpha.o beta_with_a_long_member_name.o tls.o && mkdir d && cp alpha.o d/ && "
                  "ar q libx.a d/alpha.o");
  ASSERT_EQ(ar.status, 0) << ar.output;

  test::ShellResult r = test::run_elf2omf(dir.path(), "libx.a");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "elf2omf: libx.a(tls.o): note: left out: section .tbss holds thread-local storage, which a module does "
            "not have: declare its variables without __thread or _Thread_local\n");
  LibraryView lib = read_library(test::read_file(dir.file("LIBX.LIB")));
  EXPECT_EQ(lib.modules, (std::vector<std::string>{"alpha.o", "beta_with_a_long_member_name.o", "alpha.o~2"}));
  for (const char* name : {"alpha", "alpha_cell", "use_hidden", "beta_value"}) EXPECT_TRUE(lib.finds(name)) << name;
  for (const char* name : {"hidden", "tls_read", "per_thread"}) EXPECT_FALSE(lib.finds(name)) << name;

  // -q keeps the notes back; the library is the same.
  r = test::run_elf2omf(dir.path(), "-q libx.a -o quiet.lib");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(test::read_file(dir.file("quiet.lib")), lib.bytes);
}

// Several inputs into one library, archives and objects mixed, and the
// command-line forms that are refused.
TEST(ElfArchive, JoinsSeveralInputs) {
  TempDir dir;
  ASSERT_EQ(test::compile_c(dir.path(), "gcc", "alpha.c", kAlphaC).status, 0);
  ASSERT_EQ(test::compile_c(dir.path(), "gcc", "beta.c", kBetaC).status, 0);
  ASSERT_EQ(test::compile_c(dir.path(), "gcc", "gamma.c", kGammaC).status, 0);
  ASSERT_EQ(test::compile_c(dir.path(), "gcc", "tls.c", kTlsC).status, 0);
  ASSERT_EQ(test::run_in(dir.path(), "ar rc liba.a alpha.o beta.o").status, 0);

  test::ShellResult r = test::run_elf2omf(dir.path(), "-o ALL.LIB liba.a gamma.o");
  EXPECT_EQ(r.status, 0) << r.output;
  LibraryView all = read_library(test::read_file(dir.file("ALL.LIB")));
  EXPECT_EQ(all.modules, (std::vector<std::string>{"alpha.o", "beta.o", "gamma.o"}));
  EXPECT_TRUE(all.finds("gamma_two"));
  EXPECT_TRUE(all.finds("beta_value"));

  // One object into a library when the output says .lib.
  r = test::run_elf2omf(dir.path(), "gamma.o -o one.Lib");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(read_library(test::read_file(dir.file("one.Lib"))).modules, std::vector<std::string>{"gamma.o"});

  // A named object that is refused fails the library: nothing is written.
  r = test::run_elf2omf(dir.path(), "-o BAD.LIB liba.a tls.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("elf2omf: tls.o: error: section .tbss holds thread-local storage"), std::string::npos)
      << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir.file("BAD.LIB")));

  // Several inputs need -o; an archive of members that all fail is no library.
  EXPECT_EQ(test::run_elf2omf(dir.path(), "liba.a gamma.o").status, 2);
  ASSERT_EQ(test::run_in(dir.path(), "ar rc libt.a tls.o").status, 0);
  r = test::run_elf2omf(dir.path(), "libt.a");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("error: no object converted"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir.file("LIBT.LIB")));
}

// --- archives made by hand -----------------------------------------------------

std::string field(const std::string& s, size_t width) { return (s + std::string(width, ' ')).substr(0, width); }

std::string member(const std::string& name, const std::string& body, const std::string& size = "") {
  std::string m = field(name, 16) + field("0", 12) + field("0", 6) + field("0", 6) + field("644", 8) +
                  field(size.empty() ? std::to_string(body.size()) : size, 10) + "`\n" + body;
  if (m.size() & 1) m += '\n';
  return m;
}

elfconv::LibraryConversion convert(const std::string& archive) {
  return elfconv::convert_to_library(
      {{"in.a", reinterpret_cast<const uint8_t*>(archive.data()), archive.size()}});
}

// BSD names (the name in front of the member's bytes) and the BSD symbol
// table, which is skipped.
TEST(ElfArchive, ReadsBsdNames) {
  TempDir dir;
  ASSERT_EQ(test::compile_c(dir.path(), "gcc", "gamma.c", kGammaC).status, 0);
  const std::string object = test::read_file(dir.file("gamma.o"));
  const std::string name = "a_name_longer_than_sixteen.o";
  std::string archive = "!<arch>\n" + member("__.SYMDEF SORTED", std::string(8, '\0')) +
                        member("#1/" + std::to_string(name.size() + 4), name + std::string(4, '\0') + object);
  elfconv::LibraryConversion c = convert(archive);
  ASSERT_TRUE(c.ok) << (c.messages.empty() ? "" : c.messages.back().message.text);
  LibraryView lib = read_library(c.library);
  EXPECT_EQ(lib.modules, std::vector<std::string>{name});
  EXPECT_TRUE(lib.finds("gamma_two"));
}

// Each damage ends in one error naming it; none reads outside the bytes.
TEST(ElfArchive, RefusesDamagedArchives) {
  const std::string body(10, 'x');
  struct Case {
    const char* what;
    std::string archive;
    const char* error;
  } cases[] = {
      {"thin", "!<thin>\n" + member("a.o/", body), "a thin archive"},
      {"cut header", "!<arch>\n" + member("a.o/", body).substr(0, 30), "is cut off by the end of the file"},
      {"bad end bytes", "!<arch>\n" + member("a.o/", body).replace(58, 2, "xx"), "does not end in the two bytes"},
      {"size not decimal", "!<arch>\n" + member("a.o/", body, "1x"), "size that is not a decimal number"},
      {"size blank", "!<arch>\n" + member("a.o/", body, " "), "size that is not a decimal number"},
      {"size past end", "!<arch>\n" + member("a.o/", body, "4000000000"), "past the end of the file"},
      {"long name, no table", "!<arch>\n" + member("/0", body), "has no table of long names"},
      {"long name past table", "!<arch>\n" + member("//", "x.o/\n") + member("/40", body),
       "past the end of the table of long names"},
      {"long name unended", "!<arch>\n" + member("//", "x.o/") + member("/0", body), "does not end in the table"},
      {"long name not decimal", "!<arch>\n" + member("//", "x.o/\n") + member("/0x", body), "not decimal"},
      {"two name tables", "!<arch>\n" + member("//", "x.o/\n") + member("//", "y.o/\n"), "a second table"},
      {"BSD name too long", "!<arch>\n" + member("#1/20", body), "a name longer than its member"},
      {"BSD length not decimal", "!<arch>\n" + member("#1/2a", body), "name length that is not a decimal"},
      {"empty name", "!<arch>\n" + member("", body), "names no member"},
      {"no members", "!<arch>\n", "no object converted"},
      {"only a symbol table", "!<arch>\n" + member("/", body), "no object converted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    elfconv::LibraryConversion r = convert(c.archive);
    EXPECT_FALSE(r.ok);
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages.back().message.severity, elfconv::Severity::Error);
    EXPECT_NE(r.messages.back().message.text.find(c.error), std::string::npos) << r.messages.back().message.text;
    EXPECT_TRUE(r.library.empty());
  }
  // A member that is no ELF object is left out with a note.
  elfconv::LibraryConversion r = convert("!<arch>\n" + member("junk.o/", body));
  ASSERT_FALSE(r.messages.empty());
  EXPECT_EQ(r.messages.front().where, "in.a(junk.o)");
  EXPECT_EQ(r.messages.front().message.text, "left out: not an ELF object file");
}

// A real archive cut at every length and with every header byte changed:
// each conversion ends with a result, and one that succeeds gives a library
// whose header reads sound.
TEST(ElfArchive, SurvivesCutsAndChangedHeaderBytes) {
  TempDir dir;
  ASSERT_EQ(test::compile_c(dir.path(), "gcc", "alpha.c", kAlphaC).status, 0);
  ASSERT_EQ(test::compile_c(dir.path(), "gcc", "beta_with_a_long_member_name.c", kBetaC).status, 0);
  ASSERT_EQ(test::run_in(dir.path(), "ar rcs libx.a alpha.o beta_with_a_long_member_name.o").status, 0);
  const std::string archive = test::read_file(dir.file("libx.a"));
  auto check = [](const std::string& bytes) {
    // An exact-size copy, so that the sanitizers see any read past the end.
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    elfconv::LibraryConversion r =
        elfconv::convert_to_library({{"in.a", copy.empty() ? nullptr : copy.data(), copy.size()}});
    if (!r.ok) {
      ASSERT_FALSE(r.messages.empty());
      EXPECT_EQ(r.messages.back().message.severity, elfconv::Severity::Error);
      return;
    }
    omflib::LibraryHeader h;
    EXPECT_EQ(omflib::read_library_header(reinterpret_cast<const uint8_t*>(r.library.data()), r.library.size(), h),
              omflib::LibraryFault::None);
  };
  for (size_t n = 0; n < archive.size(); n += (n < 400 ? 1 : 37)) check(archive.substr(0, n));
  // Every byte of the first three member headers (symbol table, name table,
  // first member), set to a few telling values.
  std::vector<elfconv::ArchiveMember> members;
  std::string error;
  ASSERT_TRUE(elfconv::read_archive(reinterpret_cast<const uint8_t*>(archive.data()), archive.size(), members, error))
      << error;
  std::set<size_t> headers = {8};
  size_t pos = 8;
  for (int i = 0; i < 3 && pos + 60 <= archive.size(); ++i) {
    headers.insert(pos);
    pos += 60 + std::stoul(archive.substr(pos + 48, 10));
    pos += pos & 1;
  }
  for (size_t h : headers) {
    for (size_t i = 0; i < 60 && h + i < archive.size(); ++i) {
      for (char v : {'\0', ' ', '/', '9', '#', '\n'}) {
        std::string changed = archive;
        changed[h + i] = v;
        check(changed);
      }
    }
  }
}

}  // namespace
}  // namespace doriduz
