// The placed data files: where each goes, what the header records about it,
// the checks of the message file and the shared library, and the failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/bytes.h"
#include "common/diagnostics.h"
#include "common/files.h"
#include "modwrite/modwrite.h"
#include "support/hand_built_link.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::HandBuiltLink;
using test::TempDir;

constexpr uint32_t kStart = 2000;  // behind the dependency table

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  store_le32(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}

std::string counted(const std::string& name) { return static_cast<char>(name.size()) + name; }

std::string message_file(size_t length, uint32_t language, uint32_t count) {
  std::string f = "Korvane Message File: ";
  f.resize(length, 'm');
  if (length >= 114) {
    f.replace(106, 4, le32(language));
    f.replace(110, 4, le32(count));
  }
  return f;
}

// A module file to be taken in as a shared library: its header (signature,
// the fields the copy reads), then code, data, relocations, imports, exports
// and debug records, with some filler between them that must not be copied.
struct SharedLibrary {
  std::string code = "CODEBYTE";
  std::string data = "DATA";
  std::string relocations = le32(0x40000004) + le32(0x80000000);
  std::string exports = counted("PFX@f") + le32(0x80000010) + counted("g") + le32(0x20);
  std::string imports = counted("KRTS@printf") + le32(3) + le32(0x40000001) + le32(0x40000009) + le32(0x20);
  std::string debug = std::string("\x01\x10\x00\x00\x00", 5) + counted("f");

  std::string bytes() const {
    std::string header(310, '\0');
    header.replace(0, 24, std::string("Korvane Loadable Module\x1A", 24));
    std::string body;
    auto place = [&](size_t field, const std::string& block) {
      body += "##";  // filler
      header.replace(field, 4, le32(static_cast<uint32_t>(310 + body.size())));
      body += block;
    };
    place(42, code);
    header.replace(46, 4, le32(static_cast<uint32_t>(code.size())));
    place(50, data);
    header.replace(54, 4, le32(static_cast<uint32_t>(data.size())));
    place(78, relocations);
    header.replace(82, 4, le32(2));
    place(86, imports);
    header.replace(90, 4, le32(1));
    place(94, exports);
    header.replace(98, 4, le32(2));
    place(102, debug);
    header.replace(106, 4, le32(1));
    header.replace(110, 4, le32(0x11));
    header.replace(114, 4, le32(0x22));
    return header + body + "##";
  }
};

// A module file open in the writer with its header laid out (the extended
// header lies where build_header put it); the tables end at kStart.
struct DataLink : HandBuiltLink {
  TempDir dir;
  std::string console;

  DataLink() {
    st.run.console_capture = &console;
    st.settings.output_name = dir.file("PROG.KRX");
    st.settings.description = "hello";
    st.settings.description_length = 5;
    st.settings.copyright = "(c) somebody";
    create_output(st);
    build_header(st);
    console.clear();
    st.header.next_free_offset = kStart;
  }

  std::string path() const { return dir.path() + "/"; }
  void put_file(const std::string& name, const std::string& bytes) { test::write_file(dir.file(name), bytes); }
  uint32_t extended(uint32_t field) const { return extended_field(st, field); }

  // The writers in the driver's order.
  void write_all() {
    write_custom_data(st);
    write_stamped_data(st);
    write_debug_records(st);
    write_message_file(st);
    write_help_file(st);
    write_shared_library(st);
    write_xdc_data(st);
  }

  // The module file's bytes from kStart on.
  std::string written() {
    close_output(st);
    commit_output(st);
    std::string file = test::read_file(st.settings.output_name);
    return file.size() > kStart ? file.substr(kStart) : "";
  }

  // Runs a writer that must stop the link; gives the status.
  int fatal_status(int (*writer)(OutputState&)) {
    try {
      writer(st);
    } catch (const FatalStop& stop) {
      return stop.status;
    }
    return -1;
  }
};

TEST(DataFiles, WithoutDataFilesOnlyTheOffsetsAreSet) {
  DataLink link;
  link.write_all();
  EXPECT_EQ(link.header_word(krx::kCustomDataOffset), kStart);
  EXPECT_EQ(link.header_word(krx::kCustomDataLength), 0u);
  EXPECT_EQ(link.header_word(krx::kDebugOffset), kStart);  // debug records would begin here
  for (uint32_t field = 8; field < krx::kExtendedHeaderLength; field += 4) {
    SCOPED_TRACE(field);
    EXPECT_EQ(link.extended(field), 0u);
  }
  EXPECT_EQ(link.st.header.next_free_offset, kStart);
  EXPECT_EQ(link.written(), "");
}

// Every kind, back to back in the block order, each recorded where it went;
// every search path becomes the directory where the file was found.
TEST(DataFiles, EveryKindInBlockOrder) {
  DataLink link;
  SharedLibrary shared;
  const std::string custom = "CUSTOM", a = "stamp A data", b = "B", help = "\x01\x02 any help",
                    message = message_file(150, 0x0409, 77), xdc = "XDC!";
  link.put_file("CUSTOM.DAT", custom);
  link.put_file("A.BIN", a);
  link.put_file("B.BIN", b);
  link.put_file("MSG.MSG", message);
  link.put_file("HELP.HLP", help);
  link.put_file("SHARED.KRX", shared.bytes());
  link.put_file("X.XDC", xdc);
  LinkSettings& s = link.st.settings;
  const std::string search = "nowhere/;" + link.path();
  s.custom_file = "CUSTOM.DAT";
  s.custom_search_path = search;
  StampedDataItem& item_a = link.add_stamped("A", "A.BIN", search);  // read first, copied last
  StampedDataItem& item_b = link.add_stamped("B", "B.BIN", search);
  s.message_file = "MSG.MSG";
  s.message_search_path = search;
  s.help_file = "HELP.HLP";
  s.help_search_path = search;
  s.sharelib_file = "SHARED.KRX";
  s.sharelib_search_path = search;
  s.xdc_file = "X.XDC";
  s.xdc_search_path = search;

  link.write_all();

  uint32_t p = kStart;
  EXPECT_EQ(link.header_word(krx::kCustomDataOffset), p);
  EXPECT_EQ(link.header_word(krx::kCustomDataLength), custom.size());
  p += static_cast<uint32_t>(custom.size());
  EXPECT_EQ(item_b.data_offset, p);
  EXPECT_EQ(item_b.data_length, b.size());
  p += static_cast<uint32_t>(b.size());
  EXPECT_EQ(item_a.data_offset, p);
  EXPECT_EQ(item_a.data_length, a.size());
  p += static_cast<uint32_t>(a.size());
  EXPECT_EQ(link.header_word(krx::kDebugOffset), p);  // no debug records
  EXPECT_EQ(link.extended(kExtMessageOffset), p);
  EXPECT_EQ(link.extended(kExtMessageLength), message.size());
  EXPECT_EQ(link.extended(kExtLanguage), 0x0409u);
  EXPECT_EQ(link.extended(kExtMessageCount), 77u);
  p += static_cast<uint32_t>(message.size());
  EXPECT_EQ(link.extended(kExtHelpOffset), p);
  EXPECT_EQ(link.extended(kExtHelpLength), help.size());
  p += static_cast<uint32_t>(help.size());

  EXPECT_EQ(link.extended(kExtSharedCodeOffset), p);
  EXPECT_EQ(link.extended(kExtSharedCodeLength), shared.code.size());
  p += static_cast<uint32_t>(shared.code.size());
  EXPECT_EQ(link.extended(kExtSharedDataOffset), p);
  EXPECT_EQ(link.extended(kExtSharedDataLength), shared.data.size());
  p += static_cast<uint32_t>(shared.data.size());
  EXPECT_EQ(link.extended(kExtSharedRelocationOffset), p);
  EXPECT_EQ(link.extended(kExtSharedRelocationCount), 2u);
  p += 8;
  EXPECT_EQ(link.extended(kExtSharedExportOffset), p);
  EXPECT_EQ(link.extended(kExtSharedExportCount), 2u);
  p += (5 + 5) + (5 + 1);  // 5 + n bytes each
  EXPECT_EQ(link.extended(kExtSharedImportOffset), p);
  EXPECT_EQ(link.extended(kExtSharedImportCount), 1u);
  p += 17 + 11;  // 17 + n bytes for an import of 3 places
  EXPECT_EQ(link.extended(kExtSharedDebugOffset), p);
  EXPECT_EQ(link.extended(kExtSharedDebugCount), 1u);
  p += 6 + 1;
  EXPECT_EQ(link.extended(kExtSharedStartProcedure), 0x11u);
  EXPECT_EQ(link.extended(kExtSharedExitProcedure), 0x22u);

  EXPECT_EQ(link.extended(kExtXdcOffset), p);
  EXPECT_EQ(link.extended(kExtXdcLength), xdc.size());
  p += static_cast<uint32_t>(xdc.size());
  EXPECT_EQ(link.st.header.next_free_offset, p);

  EXPECT_EQ(link.written(), custom + b + a + message + help + shared.code + shared.data + shared.relocations +
                                shared.exports + shared.imports + shared.debug + xdc);
  for (const std::string* found : {&s.custom_search_path, &item_a.search_path, &item_b.search_path,
                                   &s.message_search_path, &s.help_search_path, &s.sharelib_search_path,
                                   &s.xdc_search_path})
    EXPECT_EQ(*found, link.path());
  EXPECT_EQ(link.console, "");
}

TEST(DataFiles, FileOpenedByItsOwnNameLeavesAnEmptyDirectory) {
  DataLink link;
  link.put_file("HELP.HLP", "h");
  test::ScopedChdir cd(link.dir.path());
  link.st.settings.help_file = "HELP.HLP";
  link.st.settings.help_search_path = "";
  EXPECT_EQ(write_help_file(link.st), 0);
  EXPECT_EQ(link.st.settings.help_search_path, "");
  EXPECT_EQ(link.extended(kExtHelpLength), 1u);
}

// Whole files of any size, across the 4096-byte copy buffer.
TEST(DataFiles, CopiesWholeFilesOfAnySize) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{20000}}) {
    SCOPED_TRACE(size);
    DataLink link;
    std::string bytes;
    for (size_t k = 0; k < size; ++k) bytes += static_cast<char>(k * 7 + k / 256);
    link.put_file("C.DAT", bytes);
    link.st.settings.custom_file = "C.DAT";
    link.st.settings.custom_search_path = link.path();
    EXPECT_EQ(write_custom_data(link.st), 0);
    EXPECT_EQ(link.header_word(krx::kCustomDataOffset), kStart);
    EXPECT_EQ(link.header_word(krx::kCustomDataLength), size);
    EXPECT_EQ(link.st.header.next_free_offset, kStart + size);
    EXPECT_EQ(link.written(), bytes);
  }
}

// A message file with its signature but too short for the two words: both
// are 0 and the file is still placed whole.
TEST(DataFiles, ShortMessageFileGivesZeroLanguageAndCount) {
  for (size_t size : {size_t{22}, size_t{108}, size_t{113}, size_t{114}}) {
    SCOPED_TRACE(size);
    DataLink link;
    // Filled with 'm' where the words would be: nothing of it may show.
    std::string message = message_file(size, 7, 9);
    link.put_file("MSG.MSG", message);
    link.st.settings.message_file = "MSG.MSG";
    link.st.settings.message_search_path = link.path();
    EXPECT_EQ(write_message_file(link.st), 0);
    EXPECT_EQ(link.extended(kExtLanguage), size == 114 ? 7u : 0u);
    EXPECT_EQ(link.extended(kExtMessageCount), size == 114 ? 9u : 0u);
    EXPECT_EQ(link.extended(kExtMessageLength), size);
    EXPECT_EQ(link.written(), message);
  }
}

TEST(DataFiles, RefusedMessageFileIsFatalAndRemovesTheModule) {
  const std::string bad[] = {"Korvane Message File:", "", "korvane Message File: and more", "Korvane Message File:_x"};
  for (const std::string& bytes : bad) {
    SCOPED_TRACE(bytes);
    DataLink link;
    link.put_file("MSG.MSG", bytes);
    link.st.settings.message_file = "MSG.MSG";
    link.st.settings.message_search_path = link.path();
    EXPECT_EQ(link.fatal_status(write_message_file), 3);
    EXPECT_EQ(link.console, "\r\nFATAL: Invalid Message File MSG.MSG.\r\n");
    EXPECT_FALSE(test::file_exists(link.st.settings.output_name));
  }
}

TEST(DataFiles, RefusedSharedLibraries) {
  std::string good = SharedLibrary().bytes();
  struct Case {
    const char* name;
    std::string bytes;
    const char* console;
  };
  const Case cases[] = {
      {"not a module", "MZ" + std::string(400, '\0'), "\r\nFATAL: Invalid Shared KRX SHARED.KRX.\r\n"},
      {"signature cut short", good.substr(0, 23), "\r\nFATAL: Invalid Shared KRX SHARED.KRX.\r\n"},
      {"empty", "", "\r\nFATAL: Invalid Shared KRX SHARED.KRX.\r\n"},
      // The signature alone, or less than the fixed header part.
      {"header cut short", good.substr(0, 130), "\r\nFATAL: Problem reading file SHARED.KRX (error = 0).\r\n"},
      // Its tables promise more than the file holds: the debug record's
      // name, then the import's places, then the code image.
      {"debug name cut", good.substr(0, good.size() - 3), "\r\nFATAL: Problem reading file SHARED.KRX (error = 0).\r\n"},
      {"import places cut", good.substr(0, 310 + 2 + 8 + 2 + 4 + 2 + 8 + 2 + 20),
       "\r\nFATAL: Problem reading file SHARED.KRX (error = 0).\r\n"},
      {"code image cut", good.substr(0, 315), "\r\nFATAL: Problem reading file SHARED.KRX (error = 0).\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataLink link;
    link.put_file("SHARED.KRX", c.bytes);
    link.st.settings.sharelib_file = "SHARED.KRX";
    link.st.settings.sharelib_search_path = link.path();
    EXPECT_EQ(link.fatal_status(write_shared_library), 3);
    EXPECT_EQ(link.console, c.console);
    EXPECT_FALSE(test::file_exists(link.st.settings.output_name));
  }
}

// Files that cannot be found: 6789 for the files of the fixed and extended
// header, -1 for stamped data and XDC data.
TEST(DataFiles, MissingFilesAreFatal) {
  struct Case {
    const char* name;
    void (*name_it)(LinkState&);
    int (*writer)(OutputState&);
    int number;
  };
  const Case cases[] = {
      {"custom", [](LinkState& st) { st.settings.custom_file = "GONE.DAT"; }, write_custom_data, 6789},
      {"stamped",
       [](LinkState& st) {
         StampedDataItem& d = st.settings.stamped_store.emplace_back();
         d.file_name = "GONE.DAT";
         st.settings.stamped_data = &d;
       },
       write_stamped_data, -1},
      {"message", [](LinkState& st) { st.settings.message_file = "GONE.DAT"; }, write_message_file, 6789},
      {"help", [](LinkState& st) { st.settings.help_file = "GONE.DAT"; }, write_help_file, 6789},
      {"sharelib", [](LinkState& st) { st.settings.sharelib_file = "GONE.DAT"; }, write_shared_library, 6789},
      {"xdc", [](LinkState& st) { st.settings.xdc_file = "GONE.DAT"; }, write_xdc_data, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataLink link;
    test::ScopedChdir cd(link.dir.path());
    c.name_it(link.st);
    EXPECT_EQ(link.fatal_status(c.writer), 9);
    EXPECT_EQ(link.console, "\r\nFATAL: Can't open file GONE.DAT (error = " + std::to_string(c.number) + ").\r\n");
    EXPECT_FALSE(test::file_exists(link.st.settings.output_name));
  }
}

// A data file that is the module file itself is refused: its copy would
// chase its own end. Its name is refused too, whether an earlier module is
// there or nothing is (the module being written is not under its name yet).
// The refused file is closed again: nothing stays open behind the report.
size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(DataFiles, ModuleFileItselfIsRefused) {
  struct Case {
    const char* name;
    const char* custom_file;
    bool earlier_module;
  } cases[] = {
      {"its name", "PROG.KRX", false},
      {"its name, an earlier module there", "PROG.KRX", true},
      {"its temporary file", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataLink link;
    test::ScopedChdir cd(link.dir.path());
    if (c.earlier_module) link.put_file("PROG.KRX", "earlier module");
    std::string custom = c.custom_file ? c.custom_file : link.st.out.temp_path;
    link.st.settings.custom_file = custom;
    const size_t open_before = open_descriptors();
    EXPECT_EQ(link.fatal_status(write_custom_data), 3);
    EXPECT_EQ(link.console, "\r\nFATAL: The data file " + custom + " is the module file being written.\r\n");
    EXPECT_FALSE(test::file_exists(link.st.settings.output_name));
    EXPECT_EQ(open_descriptors(), open_before - 1);  // only the module file was closed
  }
}

}  // namespace
}  // namespace doriduz
