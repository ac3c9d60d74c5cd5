// Pass 2 over real object files: modules built record by record, read by
// pass 1 and laid out, then pass 2 and the image writer, with the module file
// checked byte for byte where the images lie.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/diagnostics.h"
#include "fixup/fixup.h"
#include "modwrite/modwrite.h"
#include "objread/objread.h"
#include "support/hand_built_link.h"
#include "support/nasm_support.h"
#include "support/object_inputs.h"
#include "support/omf_builder.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::Form;
using test::newest_first;
using test::LidataBlock;
using test::OmfFile;
using Bytes = std::vector<uint8_t>;

struct Pass2Link {
  test::TempDir dir;
  LinkState st;
  std::string console;
  int fatal_status = -1;
  size_t console_after_pass1 = 0;

  Pass2Link() {
    st.run.console_capture = &console;
    st.settings.name_length_limit = 31;
    st.settings.output_name = dir.file("OUT.KRX");
    init_object_reader(st);
  }

  void add(const std::string& name, const OmfFile& f) {
    ObjectModule& m = test::add_input_module(st, name, dir.path() + "/");
    test::write_file(dir.file(m.file_name), f.bytes());
  }

  // The run from pass 1 to the written images; `before_pass2` may adjust
  // the state in between (a memory budget). 0, -1 when pass 1 failed, or the
  // status of a FATAL report.
  int link(void (*before_pass2)(LinkState&) = nullptr) {
    try {
      create_output(st);
      if (link_pass1(st) != 0) return -1;
      define_end_symbols(st);
      layout_segments(st);
      build_header(st);
      check_groups(st);
      resolve_externals(st);
      console_after_pass1 = console.size();
      if (before_pass2) before_pass2(st);
      run_pass2(st);
      chunk_records = st.pass2.chunk_store.size();
      write_images(st);
      close_output(st);
      commit_output(st);
    } catch (const FatalStop& stop) {
      fatal_status = stop.status;
      return stop.status;
    }
    return 0;
  }
  // Chunk records made in pass 2: fewer than the data records when chunks
  // were written (and their records reused) during the pass.
  size_t chunk_records = 0;

  std::string pass2_console() const { return console.substr(console_after_pass1); }
  Bytes file() const {
    std::string s = test::read_file(st.settings.output_name);
    return Bytes(s.begin(), s.end());
  }
  // `n` bytes of the code (or data) image at `offset`. Bytes behind the
  // file's end are zero: finish_header, not run here, extends the file.
  Bytes image(bool code, uint32_t offset, size_t n) const {
    uint32_t at = header_field(st, code ? krx::kCodeImageOffset : krx::kDataImageOffset) + offset;
    Bytes f = file();
    f.resize(std::max(f.size(), size_t{at} + n), 0);
    return Bytes(f.begin() + at, f.begin() + at + n);
  }
  Segment* segment(size_t module, size_t index) {
    return st.settings.module_store[module].segments.at(index);
  }
};

// THEADR, names "", _TEXT, CODE, _DATA, DATA, a code and a data segment.
OmfFile module_head(const std::string& name, uint32_t code_length = 0x10, uint32_t data_length = 0x10) {
  OmfFile f;
  f.theadr(name).lnames({"", "_TEXT", "CODE", "_DATA", "DATA"});
  f.segdef({.align = 3, .length = code_length, .name_index = 2, .class_index = 3});
  f.segdef({.align = 3, .length = data_length, .name_index = 4, .class_index = 5});
  return f;
}

TEST(Pass2, FixuppPatchesTheLastDataRecordEvenOfAnEarlierModule) {
  Pass2Link l;
  OmfFile a = module_head("a");
  a.ledata(1, 0, {1, 0, 0, 0, 0xC3}).modend();
  OmfFile b = module_head("b");
  // Before any data record of its own: absolute dword to b's _TEXT + 2,
  // placed in a's chunk; then b's own data.
  b.fixupp({0xD4, 0x00, 0x50, 0x01, 2, 0, 0, 0}).ledata(1, 0, {0x90}).modend();
  l.add("a", a);
  l.add("b", b);
  ASSERT_EQ(l.link(), 0) << l.console;
  // b's _TEXT follows a's at 10h.
  EXPECT_EQ(l.segment(1, 0)->address, 0x10u);
  EXPECT_EQ(l.image(true, 0, 5), (Bytes{0x13, 0, 0, 0, 0xC3}));
  EXPECT_EQ(l.image(true, 0x10, 1), Bytes{0x90});
  std::vector<RelocationItem> relocations = newest_first(l.st.relocations);
  ASSERT_FALSE(relocations.empty());
  EXPECT_EQ(relocations[0].place_offset, 0u);
  EXPECT_EQ(relocations[0].target_kind, 1);
  EXPECT_EQ(relocations[0].place_kind, 1);
  EXPECT_EQ(l.pass2_console(), "");
}

// Over a megabyte of data records in one module: its closed chunks are
// written when the module ends, before the whole image is read. The last
// chunk is still open then and a FIXUPP of the next module patches it; gaps
// between records, in front of bytes written earlier and behind them, stay
// zero.
TEST(Pass2, HeldImageDataIsWrittenAtAModuleEndAndTheOpenChunkKeepsItsBytes) {
  constexpr uint32_t kRecords = 1100, kStep = 0x400;
  const uint32_t code_length = kRecords * kStep + 0x10;
  Pass2Link l;
  OmfFile a = module_head("a", code_length);
  Bytes expected(code_length, 0);
  auto record = [&](uint32_t offset, uint32_t length, uint8_t seed) {
    Bytes data(length);
    for (uint32_t k = 0; k < length; ++k) data[k] = static_cast<uint8_t>(seed + k * 7);
    a.ledata(1, offset, data);
    std::copy(data.begin(), data.end(), expected.begin() + offset);
  };
  // Every record leaves its last 0x20 bytes to the gap behind it; the odd
  // ones come after the even ones, so their gaps lie before bytes written.
  for (uint32_t i = 0; i < kRecords; i += 2) record(i * kStep, kStep - 0x20, static_cast<uint8_t>(i));
  for (uint32_t i = 1; i < kRecords; i += 2) record(i * kStep, kStep - 0x20, static_cast<uint8_t>(i));
  const uint32_t last = kRecords * kStep;
  a.ledata(1, last, {1, 0, 0, 0, 0xC3}).modend();
  OmfFile b = module_head("b");
  b.fixupp({0xD4, 0x00, 0x50, 0x01, 2, 0, 0, 0}).ledata(1, 0, {0x90}).modend();
  l.add("a", a);
  l.add("b", b);
  ASSERT_EQ(l.link(), 0) << l.console;
  // a's chunks were written at its end: b's record took one of their
  // records again.
  EXPECT_EQ(l.chunk_records, kRecords + 1);
  // The absolute dword: b's _TEXT (behind a's, aligned to 10h) + 2 + 1.
  const uint32_t b_text = l.segment(1, 0)->address;
  const uint32_t dword = b_text + 2 + 1;
  expected[last] = static_cast<uint8_t>(dword);
  expected[last + 1] = static_cast<uint8_t>(dword >> 8);
  expected[last + 2] = static_cast<uint8_t>(dword >> 16);
  expected[last + 3] = static_cast<uint8_t>(dword >> 24);
  expected[last + 4] = 0xC3;
  EXPECT_TRUE(l.image(true, 0, code_length) == expected);
  EXPECT_EQ(l.image(true, b_text, 1), Bytes{0x90});
  EXPECT_EQ(l.pass2_console(), "");
}

TEST(Pass2, DataOffsetWidthsFollowTheModuleAndTheRecordType) {
  Pass2Link l;
  // use32 segments but no "80386" comment: LEDATA and LIDATA read 2-byte
  // offsets; LIDATA32 4-byte offsets and repeat counts.
  OmfFile plain = module_head("plain");
  plain.ledata(2, 0x4, {0xA1, 0xA2}, Form::k16)
      .lidata(2, 0x8, {{.repeat = 2, .data = {0xB1, 0xB2}}}, Form::k16)
      .lidata(1, 0x0, {{.repeat = 3, .inner = {{.repeat = 1, .data = {0xC1}}, {.repeat = 2, .data = {0xC2}}}}},
              Form::k32)
      .modend();
  // The "80386" comment: 16-bit record types carry 4-byte offsets, LIDATA
  // keeps its 2-byte repeat counts.
  OmfFile wide;
  wide.theadr("wide").coment_80386().lnames({"", "_TEXT", "CODE", "_DATA", "DATA"});
  wide.segdef({.align = 3, .length = 0x10, .name_index = 2, .class_index = 3}, Form::k16Wide);
  wide.segdef({.align = 3, .length = 0x10, .name_index = 4, .class_index = 5}, Form::k16Wide);
  wide.ledata(2, 0x2, {0xD1}, Form::k16Wide).lidata(2, 0x4, {{.repeat = 3, .data = {0xE1}}}, Form::k16Wide).modend();
  l.add("plain", plain);
  l.add("wide", wide);
  ASSERT_EQ(l.link(), 0) << l.console;
  EXPECT_EQ(l.image(false, 0, 0x20),
            (Bytes{0, 0, 0, 0, 0xA1, 0xA2, 0, 0, 0xB1, 0xB2, 0xB1, 0xB2, 0, 0, 0, 0,  //
                   0, 0, 0xD1, 0, 0xE1, 0xE1, 0xE1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(l.image(true, 0, 9), (Bytes{0xC1, 0xC2, 0xC2, 0xC1, 0xC2, 0xC2, 0xC1, 0xC2, 0xC2}));
  EXPECT_EQ(l.pass2_console(), "");
}

TEST(Pass2, ModendEndsTheModuleAndWarnsAboutAStartAddress) {
  Pass2Link l;
  OmfFile a = module_head("a");
  a.ledata(1, 0, {0x11});
  a.record(0x8B, Bytes{0xC1, 0x00, 0x01, 0x01, 0, 0, 0, 0});  // MODEND32 with a start address
  // Behind MODEND: data, and a type pass 2 would refuse.
  a.ledata(1, 0, {0x22}).record(0x70, Bytes{0});
  l.add("a", a);
  ASSERT_EQ(l.link(), 0) << l.console;
  EXPECT_EQ(l.image(true, 0, 1), Bytes{0x11});
  EXPECT_EQ(l.pass2_console(), "\r\nWARNING: A MODEND record specified a starting procedure address in A.OBJ(a).\r\n");
}

TEST(Pass2, ASecondTheadrRenamesTheModuleForLaterMessages) {
  Pass2Link l;
  OmfFile a = module_head("first");
  // A fixup before any data record, reported under the name in force.
  a.fixupp({0xD4, 0x00, 0x54, 0x01});
  const size_t first_at = a.size() - 1;
  a.theadr("second").segdef({.align = 3, .length = 4, .name_index = 2, .class_index = 3});
  a.fixupp({0xD4, 0x00, 0x54, 0x01});
  const size_t second_at = a.size() - 1;
  a.modend();
  l.add("a", a);
  EXPECT_EQ(l.link(), 0) << l.console;
  EXPECT_EQ(l.pass2_console(), format_text("\r\nERROR: FIXUPP record before any data record.\r\n\tA.OBJ(first) %zXh\r\n"
                                           "\r\nERROR: FIXUPP record before any data record.\r\n\tA.OBJ(second) %zXh\r\n",
                                           first_at, second_at));
  EXPECT_EQ(l.st.run.exit_status, 170);
}

TEST(Pass2, UnknownRecordTypeEndsTheRun) {
  Pass2Link l;
  OmfFile a = module_head("a");
  const size_t at = a.size();
  a.record(0x70, Bytes{1, 2}).modend();
  l.add("a", a);
  EXPECT_EQ(l.link(), 50);
  std::string tail = format_text("\r\nFATAL: Unknown object record type 112.\r\n\tA.OBJ(a) %zXh\r\n", at);
  ASSERT_GE(l.console.size(), tail.size());
  EXPECT_EQ(l.console.substr(l.console.size() - tail.size()), tail);
  EXPECT_FALSE(test::file_exists(l.st.settings.output_name));
}

TEST(Pass2, VerboseProgressGoesOnFromPass1) {
  Pass2Link l;
  l.st.settings.verbose = true;
  for (const char* name : {"a", "b"}) {
    OmfFile f = module_head(name);
    f.modend();
    l.add(name, f);
  }
  ASSERT_EQ(l.link(), 0) << l.console;
  EXPECT_EQ(l.pass2_console(), "\\\r/\r");
  EXPECT_NE(l.console.substr(0, l.console_after_pass1).find("\\\r/\r"), std::string::npos);
}

TEST(Pass2, DataRecordRefusalsNameTheRecordsChecksumOffset) {
  Pass2Link l;
  OmfFile a = module_head("a");
  a.ledata(2, 0x0F, {1, 2});  // one byte past _DATA's 10h
  const size_t past_end = a.size() - 1;
  a.fixupp({0xD4, 0x00, 0x54, 0x01});  // belongs to the refused record: silent
  a.ledata(3, 0, {1});
  const size_t bad_index = a.size() - 1;
  a.modend();
  l.add("a", a);
  EXPECT_EQ(l.link(), 0) << l.console;
  EXPECT_EQ(l.pass2_console(),
            format_text("\r\nERROR: Data record at offset Fh (2h bytes) runs past the end of segment _DATA (10h bytes)."
                        "\r\n\tA.OBJ(a) %zXh\r\n"
                        "\r\nERROR: Invalid segment index 3 in LEDATA record.\r\n\tA.OBJ(a) %zXh\r\n",
                        past_end, bad_index));
  EXPECT_EQ(l.image(false, 0, 0x10), Bytes(0x10, 0));
}

// A program of three modules with data and fixups in every segment; under a
// memory budget pass 2 must write the closed chunks early, and the module
// file must come out the same.
OmfFile busy_module(const std::string& name, uint8_t fill) {
  OmfFile f = module_head(name, 0x2000, 0x2000);
  for (uint32_t i = 0; i < 8; ++i) {
    Bytes code(0x400, static_cast<uint8_t>(fill + i));
    f.ledata(1, i * 0x400, code);
    // Self-relative dword at 10h to the module's own code + 40h, absolute
    // dword at 20h to its data segment.
    f.fixupp({0x94, 0x10, 0x50, 0x01, 0x40, 0, 0, 0, 0xD4, 0x20, 0x54, 0x02});
    f.lidata(2, i * 0x400, {{.repeat = 0x100, .data = {fill, static_cast<uint8_t>(i), 0xEE, 0xFF}}});
  }
  f.modend();
  return f;
}

TEST(Pass2, AMemoryBudgetFlushesEarlyAndTheModuleIsTheSame) {
  Pass2Link free_run;
  Pass2Link tight;
  for (Pass2Link* l : {&free_run, &tight}) {
    for (int i = 0; i < 3; ++i) {
      std::string name = std::string("m") + static_cast<char>('0' + i);
      l->add(name, busy_module(name, static_cast<uint8_t>(0x10 * (i + 1))));
    }
  }
  ASSERT_EQ(free_run.link(), 0) << free_run.console;
  EXPECT_EQ(free_run.chunk_records, 48u);
  ASSERT_EQ(tight.link([](LinkState& st) {
    // Room for the tables and a few chunks, not for the cached blocks of
    // pass 1 nor for all 24 code chunks.
    size_t cached = 0;
    for (const ObjectModule& m : st.settings.module_store)
      for (const BlockBuffer* b : m.cached_blocks) cached += b ? sizeof(BlockBuffer) : 0;
    st.run.memory_budget = st.run.memory_used - cached + 6 * (sizeof(DataChunk) + 0x400 + 16);
  }), 0) << tight.console;
  EXPECT_LT(tight.chunk_records, 20u);
  EXPECT_EQ(tight.console, free_run.console);
  Bytes a = free_run.file(), b = tight.file();
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b);
  // The relocations are the same, in the same order.
  std::vector<uint32_t> ra, rb;
  for (const RelocationItem& r : newest_first(free_run.st.relocations)) ra.push_back(r.place_offset);
  for (const RelocationItem& r : newest_first(tight.st.relocations)) rb.push_back(r.place_offset);
  EXPECT_EQ(ra, rb);
  EXPECT_EQ(ra.size(), 24u);
}

// What NASM writes: FIXUPP32 records whose 32-bit fields carry location
// codes 9 (offset) in bits 5-2 of the locat byte. Read as a 3-bit locus they
// would be 16-bit fields; here every field must come out 32 bits wide.
TEST(Pass2, NasmObjectsGetTheirDwordFixups) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not installed";
  Pass2Link l;
  const char main_source[] = R"(
extern helper, puts
segment _TEXT public align=16 class=CODE use32
global _Prelude
_Prelude:
    call helper
    call puts
    mov eax, [counter]
    ret
segment _DATA public align=4 class=DATA use32
global counter
counter: dd 7
    dd helper + 2
)";
  const char helper_source[] = R"(
segment _TEXT public align=16 class=CODE use32
    nop
global helper
helper:
    ret
)";
  for (auto [name, source] : {std::pair{"MAIN.OBJ", main_source}, std::pair{"HELPER.OBJ", helper_source}}) {
    test::AssembleResult a = test::assemble_obj(l.dir.path(), name, source);
    ASSERT_TRUE(a.ok) << a.messages;
    test::add_input_module(l.st, name, l.dir.path() + "/");
  }
  ImportItem& puts = l.st.settings.import_store.emplace_back();
  puts.name = "puts";
  l.st.settings.imports = &puts;
  ASSERT_EQ(l.link(), 0) << l.console;
  EXPECT_EQ(l.pass2_console(), "");
  // helper is at 11h (helper's _TEXT at 10h, after a nop).
  EXPECT_EQ(l.image(true, 0, 16), (Bytes{0xE8, 0x0C, 0, 0, 0,           // call helper: 11h - 5
                                         0xE8, 0xFC, 0xFF, 0xFF, 0xFF,  // call puts: the loader adds
                                         0xA1, 0, 0, 0, 0,              // mov eax, [counter]
                                         0xC3}));
  EXPECT_EQ(l.image(false, 0, 8), (Bytes{7, 0, 0, 0, 0x13, 0, 0, 0}));
  std::vector<std::tuple<uint32_t, int, int>> relocations;
  for (const RelocationItem& r : newest_first(l.st.relocations))
    relocations.emplace_back(r.place_offset, r.target_kind, r.place_kind);
  EXPECT_EQ(relocations, (std::vector<std::tuple<uint32_t, int, int>>{{4, 1, 0}, {0xB, 0, 1}}));
  ASSERT_EQ(puts.fixup_places.size(), 1u);
  EXPECT_EQ(puts.fixup_places[0].place_offset, 6u);
  EXPECT_EQ(puts.fixup_places[0].absolute, 0);
}

}  // namespace
}  // namespace doriduz
