// The size report on a module of two objects linked with its map: every
// listing adds up, the sizes of symbols and objects are those of the
// sources, and damaged modules and maps give problems, not wrong sums.
#include <gtest/gtest.h>

#include <functional>

#include "common/bytes.h"
#include "krxfile/krxfile.h"
#include "krxfile/map_reader.h"
#include "krxfile/size_report.h"
#include "support/nasm_support.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::TempDir;

// ALPHA: 22 bytes of code (_Prelude 16, _Stop 6), 8 of data. BETA: 4 bytes
// of code without a name, then beta (20); 8 bytes of data and 16 of BSS.
// Byte-aligned segments, so no padding anywhere.
const char kAlpha[] = R"(
        extern  Print, beta
        global  _Prelude, _Stop, alpha_table
        segment _TEXT public align=1 class=CODE use32
        segment _DATA public align=1 class=DATA use32
        segment _TEXT
_Prelude:
        push    alpha_table
        call    Print
        add     esp, 4
        times 3 nop
_Stop:
        call    beta
        ret
        segment _DATA
alpha_table dd  _Prelude, 2
)";

// The code adds up by x86 instruction length: four one-byte nops, then 5 for the mov from a 32-bit
// address, 14 nops and 1 for ret, so beta has 20 bytes. The nops before the label belong to no
// symbol, which is what tells a report with the map from one without. The BSS is part of the
// 32-byte data image here (8 + 8 + 16), so buffer counts as ordinary data and not as
// uninitialised.
const char kBeta[] = R"(
        global  beta, counter, buffer
        segment _TEXT public align=1 class=CODE use32
        segment _DATA public align=1 class=DATA use32
        segment _BSS public align=1 class=BSS use32
        group   DGROUP _DATA _BSS
        segment _TEXT
        times 4 nop
beta:   mov     eax, [counter]
        times 14 nop
        ret
        segment _DATA
counter dd      7, 8
        segment _BSS
buffer  resb    16
)";

// The INPUT order fixes the places: ALPHA's 22 code bytes come first, so beta lies at 22 + 4 = 26
// (0x1A). DEBUG puts the records into the module that let a report without the map name symbols,
// since only beta is exported. MAP writes the second file that the tests read.
const char kDef[] =
    "DESCRIPTION \"Sizes\"\r\n"
    "OUTPUT sizes\r\n"
    "INPUT alpha beta\r\n"
    "IMPORT Print\r\n"
    "EXPORT beta\r\n"
    "DEBUG\r\n"
    "MAP\r\n"
    "STAMPEDDATA \"STMP\" stamp.dat\r\n";

// The report of the module with its map, as krxdump --size prints it.
const char kSizesText[] = R"txt(SIZES.KRX: 537 bytes; segments, objects and publics from SIZES.MAP

File blocks
      Offset  Bytes    File  Block
  0x00000000    340   63.3%  header
  0x00000154     46    8.6%  code image
  0x00000182     32    6.0%  data image
  0x000001A2     12    2.2%  relocation table
  0x000001AE     14    2.6%  import table
  0x000001BC      9    1.7%  export table
  0x000001C5      7    1.3%  stamped data "STMP    "
  0x000001CC     77   14.3%  debug records
                537  100.0%  the file

Segments (code and data images: 78 bytes, 14.5% of the file)
  Bytes   File  Image  Segment  Class
     46   8.6%  code   _TEXT    CODE
     16   3.0%  data   _BSS     BSS
     16   3.0%  data   _DATA    DATA
     78  14.5%                  total

Objects (code and data images: 78 bytes, 14.5% of the file)
  Bytes   File  Code  Data  Object
     48   8.9%    24    24  BETA.OBJ
     30   5.6%    22     8  ALPHA.OBJ
     78  14.5%    46    32  total

Symbols (code and data images: 78 bytes, 14.5% of the file)
  Bytes   File  Place            Object     Symbol
     20   3.7%  code:0x0000001A  BETA.OBJ   beta
     16   3.0%  code:0x00000000  ALPHA.OBJ  _Prelude
     16   3.0%  data:0x00000010  BETA.OBJ   buffer
      8   1.5%  data:0x00000000  ALPHA.OBJ  alpha_table
      8   1.5%  data:0x00000008  BETA.OBJ   counter
      6   1.1%  code:0x00000010  ALPHA.OBJ  _Stop
      4   0.7%  code                        [no symbol]
     78  14.5%                              total
)txt";

// Assembles and links the two sources once per test and keeps module and map as strings, which the
// tests copy, cut and damage before they ask for a report.
class SizeReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Returns from SetUp, and gtest then leaves the test body out as well.
    if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
    // std::pair's deduction turns the arrays into pointers, so both entries have the same type
    // although the sources differ in length.
    for (auto [name, source] : {std::pair{"ALPHA.OBJ", kAlpha}, std::pair{"BETA.OBJ", kBeta}}) {
      test::AssembleResult a = test::assemble_obj(dir_.path(), name, source);
      ASSERT_TRUE(a.ok) << a.messages;
    }
    // The definition writes alpha, beta and stamp.dat in lower case while the files have
    // upper-case names; the link has to bring the two together.
    test::write_file(dir_.file("SIZES.DEF"), std::string(kDef));
    test::write_file(dir_.file("STAMP.DAT"), std::string("stamped"));
    test::RunResult r = test::link_in_process(dir_.path(), "SIZES.DEF");
    ASSERT_EQ(r.status, 0) << r.console;
    module_ = test::read_file(dir_.file("SIZES.KRX"));
    map_ = test::read_file(dir_.file("SIZES.MAP"));
  }

  // Reads the bytes afresh on each call, so a test can pass any damaged copy. A null map_text asks
  // for the report from the module alone.
  krx::SizeReport report(const std::string& bytes, const std::string* map_text) const {
    // Declared outside the condition because size_report gets its address; inside, it would be
    // gone before the call.
    krx::MapFile map;
    if (map_text) map = krx::read_map(*map_text);
    return krx::size_report(krx::read_module(bytes), bytes, "SIZES.KRX", map_text ? &map : nullptr, "SIZES.MAP");
  }

  TempDir dir_;
  std::string module_, map_;
};

// Adds up either the uninitialised rows or all the others, never both. The two must stay apart
// because uninitialised data takes no room in the file.
uint64_t sum(const std::vector<krx::SizeRow>& rows, bool uninitialised = false) {
  uint64_t n = 0;
  // True when the row's kind matches the kind asked for, so one condition serves both sums.
  for (const krx::SizeRow& r : rows)
    if ((r.area == krx::Area::Uninitialised) == uninitialised) n += r.bytes;
  return n;
}

// Whatever the module and the map hold, each listing covers exactly what it
// claims to: the blocks the file, the rest the images and the uninitialised
// data apart.
void expect_sums(const krx::SizeReport& r) {
  EXPECT_EQ(sum(r.blocks), r.file_size);
  // For the undamaged module this is 46 + 32 = 78, the total under the listings in the expected
  // text.
  const uint64_t images = r.code_bytes + r.data_bytes;
  EXPECT_EQ(sum(r.segments), images);
  EXPECT_EQ(sum(r.symbols), images);
  EXPECT_EQ(sum(r.segments, true), r.uninitialised_bytes);
  EXPECT_EQ(sum(r.symbols, true), r.uninitialised_bytes);
  // Without a map there are no object rows, and their sum of 0 would not match the images.
  if (!r.map_name.empty()) {
    uint64_t objects = 0, uninitialised = 0;
    // An object's row carries both kinds of bytes in separate fields, so sum(), which sorts by the
    // area of a row, does not fit here.
    for (const krx::SizeRow& o : r.objects) {
      objects += o.bytes;
      uninitialised += o.uninitialised_bytes;
    }
    EXPECT_EQ(objects, images);
    EXPECT_EQ(uninitialised, r.uninitialised_bytes);
  }
}

// Keeps the order of the rows, so a comparison checks sorting as well as sizes. An object comes
// out as "BETA.OBJ 48 (24+24) BETA.asm; ", with code before data; the brackets are left out when
// both parts are 0.
std::string rows_text(const std::vector<krx::SizeRow>& rows) {
  std::string s;
  for (const krx::SizeRow& r : rows) {
    s += r.name + " " + std::to_string(r.bytes);
    if (r.code_bytes || r.data_bytes) s += " (" + std::to_string(r.code_bytes) + "+" + std::to_string(r.data_bytes) + ")";
    if (!r.detail.empty()) s += " " + r.detail;
    s += "; ";
  }
  return s;
}

// One problem to a line, so that a test can search for a part of the text or compare with "" for
// none.
std::string problems(const krx::SizeReport& r) {
  std::string s;
  for (const std::string& p : r.problems) s += p + "\n";
  return s;
}

TEST_F(SizeReport, EveryBlockOfTheFileIsCountedOnce) {
  krx::SizeReport r = report(module_, &map_);
  EXPECT_EQ(problems(r), "");
  expect_sums(r);
  std::string kinds;
  for (const krx::SizeRow& b : r.blocks) kinds += b.name + ", ";
  EXPECT_EQ(kinds,
            "header, code image, data image, relocation table, import table, export table, stamped data \"STMP    \", "
            "debug records, ");
  // Uninitialised data after the data image is listed apart: the file's
  // sums stay as they were.
  std::string with_bss = module_;
  // Changes just the length field in the header. The file does not grow, so the 24 bytes may show
  // up in the uninitialised sums but not among the blocks.
  store_le32(reinterpret_cast<uint8_t*>(with_bss.data()) + krx::kUninitializedDataLength, 24);
  krx::SizeReport u = report(with_bss, &map_);
  expect_sums(u);
  EXPECT_EQ(u.uninitialised_bytes, 24u);
  // Compared with the size of the unchanged module, to show that the new field value has not moved
  // the block total.
  EXPECT_EQ(sum(u.blocks), module_.size());
  std::string text = krx::size_text(u);
  EXPECT_NE(text.find("Uninitialised data, in the loaded image only (24 bytes):\n"), std::string::npos) << text;
}

TEST_F(SizeReport, SymbolsAndObjectsHaveTheirSourcesSizes) {
  // Without the map a symbol reaches to the next one: _Stop takes BETA's
  // four unnamed bytes.
  krx::SizeReport plain = report(module_, nullptr);
  // _Stop begins at 0x10 and the next symbol, beta, at 0x1A, which makes 10 bytes instead of its
  // own 6.
  EXPECT_EQ(rows_text(plain.symbols),
            "beta 20; _Prelude 16; buffer 16; _Stop 10; alpha_table 8; counter 8; ");
  // With no map to name segments, the two images themselves serve as the rows.
  EXPECT_EQ(rows_text(plain.segments), "code image 46; data image 32; ");
  EXPECT_TRUE(plain.objects.empty());
  // With it, segments end symbols and the objects are known.
  krx::SizeReport mapped = report(module_, &map_);
  // Now _Stop ends with ALPHA's segment at 22, and the four bytes up to beta go to the "[no
  // symbol]" row, so the total is still 78.
  EXPECT_EQ(rows_text(mapped.symbols),
            "beta 20 BETA.OBJ; _Prelude 16 ALPHA.OBJ; buffer 16 BETA.OBJ; alpha_table 8 ALPHA.OBJ; "
            "counter 8 BETA.OBJ; _Stop 6 ALPHA.OBJ; [no symbol] 4; ");
  // BETA has 4 + 20 bytes of code and 8 + 16 of data. The last word is the source name that the
  // map gives for the object.
  EXPECT_EQ(rows_text(mapped.objects), "BETA.OBJ 48 (24+24) BETA.asm; ALPHA.OBJ 30 (22+8) ALPHA.asm; ");
  // Segments of the same name are added up over both objects: _TEXT is 22 + 24 and _DATA 8 + 8.
  EXPECT_EQ(rows_text(mapped.segments), "_TEXT 46 CODE; _BSS 16 BSS; _DATA 16 DATA; ");
}

TEST_F(SizeReport, TextHasAlignedColumnsLargestFirst) {
  EXPECT_EQ(krx::size_text(report(module_, &map_)), kSizesText);
}

// Damaged modules: every prefix, and fields that point anywhere.
TEST_F(SizeReport, DamagedModulesAreReportedAndStillAddUp) {
  // Steps of seven keep the run short and still cut within words, names and tables, since seven is
  // no multiple of the four-byte field size.
  for (size_t n = 0; n < module_.size(); n += 7) {
    SCOPED_TRACE(n);
    krx::SizeReport r = report(module_.substr(0, n), &map_);
    expect_sums(r);
    // The full length is not among the prefixes, so a report without a problem would mean that a
    // cut went unnoticed.
    EXPECT_FALSE(r.problems.empty());
    EXPECT_FALSE(krx::size_text(r).empty());
    EXPECT_FALSE(krx::size_svg(r).empty());
  }
  auto set32 = [](std::string& b, uint32_t at, uint32_t v) { store_le32(reinterpret_cast<uint8_t*>(b.data()) + at, v); };
  // The length 0xFFFFFFF0 is chosen to wrap: 340 + 0xFFFFFFF0 is 324 in 32 bits, which looks like
  // a place inside the file. A data image at 0x10 overlaps the header, whose bytes must not be
  // counted twice.
  const struct {
    const char* name;
    std::function<void(std::string&)> breaks;
    const char* expected;  // among the problems ("" when it is readable)
  } cases[] = {
      {"code image past the end", [&](std::string& b) { set32(b, krx::kCodeImageLength, 0xFFFFFFF0); },
       "the code image runs past the end of the file"},
      {"data image before its place", [&](std::string& b) { set32(b, krx::kDataImageOffset, 0x10); }, ""},
      {"huge uninitialised data", [&](std::string& b) { set32(b, krx::kUninitializedDataLength, 0xFFFFFFFF); },
       "the uninitialised data length 4294967295 is larger than an image can be"},
      {"bytes behind the last block", [](std::string& b) { b += std::string(5, 'x'); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string broken = module_;
    c.breaks(broken);
    krx::SizeReport r = report(broken, &map_);
    expect_sums(r);
    // An empty text asks for no particular message; such a case tests the sums alone.
    if (*c.expected) {
      EXPECT_NE(problems(r).find(c.expected), std::string::npos) << problems(r);
    }
  }
  std::string longer = module_ + "xxxxx";
  krx::SizeReport r = report(longer, nullptr);
  // The rows follow the file, so the surplus bytes come last, in a row of their own that keeps the
  // block sum equal to the file size.
  EXPECT_EQ(r.blocks.back().name, "past the last block");
  EXPECT_EQ(r.blocks.back().bytes, 5u);
}

// A map of another link, or a damaged one: each misfit is named, the sums
// hold, and what does not fit is not used.
TEST_F(SizeReport, MapsThatDoNotFitAreReported) {
  // Replaces the first match only. ASSERT_NE cannot be used in a lambda that returns a string, so
  // a missing text is reported with EXPECT_NE and the replacement is left out, as
  // std::string::replace throws when the position is past the end.
  auto edit = [&](const std::string& from, const std::string& to) {
    std::string m = map_;
    size_t at = m.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) m.replace(at, from.size(), to);
    return m;
  };
  // Each map is at odds with the module or with itself. The longer segment would reach 0x16 +
  // 0x118 = 302 in a 46-byte code image; the changed place in BETA's own list, 0x17, no longer
  // agrees with 0x16 in the segment table; and the G in 0000001G is no hexadecimal digit.
  const struct {
    const char* name;
    std::string map;
    const char* expected;
  } cases[] = {
      {"another module", edit("module: SIZES.KRX", "module: OTHER.KRX"), "it is the map of \"OTHER.KRX\""},
      {"segment past the image", edit("00000016 00000018  BYTE", "00000016 00000118  BYTE"),
       "the code segment \"_TEXT\" (0x00000016, 280 bytes) runs past the code image (46 bytes)"},
      {"module's segment elsewhere", edit("    _TEXT                00000016 00000018", "    _TEXT                00000017 00000018"),
       "the segment \"_TEXT\" of \"BETA.OBJ\" (at 0x00000017, 24 bytes) is in neither segment table"},
      {"public moved", edit("  CODE 00000010 _Stop ", "  CODE 00000011 _Stop "),
       "the map puts \"_Stop\" at code:0x00000011, the module at code:0x00000010"},
      {"public outside", edit("  CODE 00000010 _Stop ", "  CODE 00001010 Stray "), "the public \"Stray\" at 0x00001010 lies outside the code image"},
      {"damaged public", edit("  CODE 00000010 _Stop ", "  CODE 0000001G _Stop "), "not a public of the form"},
      {"not a map", "hello\r\nworld\r\n", "no segment table and no publics found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    krx::SizeReport r = report(module_, &c.map);
    expect_sums(r);
    EXPECT_NE(problems(r).find(c.expected), std::string::npos) << problems(r);
  }
  // Every prefix of the map reads; the sums hold.
  for (size_t n = 0; n < map_.size(); n += 3) {
    // Only the sums are asked for here, not a problem for each cut.
    std::string cut = map_.substr(0, n);
    expect_sums(report(module_, &cut));
  }
}

// A minimal XML check: tags nest and close, text and attribute values hold
// no raw '<' and every '&' starts one of the five entities.
std::string xml_fault(const std::string& s) {
  // Names of the elements still open, innermost last, so a closing tag has to match the back.
  std::vector<std::string> open;
  // std::string::compare stops at the end of the string, so an entity that is cut off there just
  // fails to match.
  auto entity_ok = [&](size_t at) {
    for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
      if (s.compare(at, strlen(e), e) == 0) return true;
    return false;
  };
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '&' && !entity_ok(i)) return "a bare & at " + std::to_string(i);
    // Stricter than XML, which lets a lone > stand in text. A > that was not escaped is treated as
    // a fault of the writer.
    if (s[i] == '>') return "a bare > at " + std::to_string(i);
    if (s[i] != '<') {
      // The cast matters where char is signed, as bytes from 0x80 up would be negative there. Of
      // the control characters only the line feed may pass.
      if (static_cast<unsigned char>(s[i]) >= 0x80 || (s[i] < 0x20 && s[i] != '\n')) return "a byte outside ASCII text";
      ++i;
      continue;
    }
    size_t end = i + 1;
    char quote = 0;
    // Looks for the > that ends the tag and remembers the open quote, because a > inside an
    // attribute value does not end it.
    for (; end < s.size(); ++end) {
      if (quote) {
        if (s[end] == quote) quote = 0;
        else if (s[end] == '<') return "a < in an attribute at " + std::to_string(end);
        else if (s[end] == '&' && !entity_ok(end)) return "a bare & in an attribute at " + std::to_string(end);
      } else if (s[end] == '"' || s[end] == '\'') {
        quote = s[end];
      } else if (s[end] == '>') {
        break;
      } else if (s[end] == '<') {
        return "a < inside a tag at " + std::to_string(end);
      }
    }
    if (end == s.size()) return "an unclosed tag";
    std::string tag = s.substr(i + 1, end - i - 1);
    i = end + 1;
    // The XML declaration opens nothing, so it is passed over.
    if (tag[0] == '?') continue;
    if (tag[0] == '/') {
      // In "<svg><g></svg>" the innermost open element is g, so </svg> is reported even though svg
      // is open too.
      if (open.empty() || open.back() != tag.substr(1)) return "</" + tag.substr(1) + "> closes nothing open";
      open.pop_back();
    } else if (tag.back() != '/') {
      // The name ends at the first blank; without attributes find gives npos and substr takes the
      // whole tag. A tag ending in / closes itself and is not kept.
      open.push_back(tag.substr(0, tag.find(' ')));
    }
  }
  return open.empty() ? "" : "<" + open.back() + "> is not closed";
}

TEST_F(SizeReport, PictureIsWellFormedWithEveryNameEscaped) {
  // Names from the file and the map that XML would misread.
  std::string bytes = module_;
  // The last occurrence lies in the debug records, the final block of this module.
  size_t at = bytes.rfind("alpha_table");
  ASSERT_NE(at, std::string::npos);
  // The new name has 11 bytes like the old one, so the length byte before it and all offsets
  // behind it stay right.
  bytes.replace(at, 11, "a<&\"'>\x01\xFFxyz");
  std::string map = map_;
  // The map is text without lengths or offsets to itself, so here the new name may be one
  // character longer.
  map.replace(map.find("SIZES.KRX"), 9, "S&<ZES.KRX");
  const std::string* maps[] = {nullptr, &map};
  for (const std::string* m : maps) {
    krx::SizeReport r = report(bytes, m);
    std::string svg = krx::size_svg(r);
    EXPECT_EQ(xml_fault(svg), "");
    // The two bytes that cannot stand in ASCII text are spelled out as \x01 and \xFF, the other
    // five become entities.
    EXPECT_NE(svg.find("a&lt;&amp;&quot;&apos;&gt;\\x01\\xFFxyz"), std::string::npos);
    EXPECT_EQ(svg.find("<&"), std::string::npos);
    EXPECT_NE(svg.find("<title>"), std::string::npos);
  }
  EXPECT_NE(xml_fault("<svg><g></svg>"), "");  // the check itself catches a tag left open
}

}  // namespace
}  // namespace doriduz
