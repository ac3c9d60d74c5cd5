// A LinkState filled by hand for the module file writers: a module file in a
// scratch directory, the console captured, and builders for the lists that
// the definition file, pass 1 and pass 2 would have filled.
#pragma once

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "common/bytes.h"
#include "common/diagnostics.h"
#include "common/files.h"
#include "common/output_files.h"
#include "modwrite/modwrite.h"
#include "support/test_support.h"

namespace doriduz::test {

struct ModuleFileFixture {
  TempDir dir;
  LinkState st;
  std::string console;
  std::string path;

  ModuleFileFixture() : path(dir.file("OUT.KRX")) {
    st.run.console_capture = &console;
    st.settings.output_name = path;
  }
  ~ModuleFileFixture() {
    if (st.out.fd >= 0) close_file(st.out.fd);
  }

  // A five-character description, version 3.12B of 5 December 1996, start
  // and exit procedure names; no texts, no stamped data.
  void default_header_settings() {
    LinkSettings& s = st.settings;
    s.description = "ABCDE";
    s.description_length = 5;
    s.version_major = 3;
    s.version_minor = 12;
    s.version_revision = 2;
    s.date_year = 1996;
    s.date_month = 12;
    s.date_day = 5;
    s.start_name = "_Prelude";
    s.exit_name = "_Stop";
  }

  Symbol& add_symbol(const std::string& name, uint8_t state, uint8_t frame_kind, uint32_t value,
                     uint16_t scope = 0) {
    Symbol& sym = st.tables.symbol_store.emplace_back();
    sym.name = name;
    sym.state = state;
    sym.frame_kind = frame_kind;
    sym.value = value;
    sym.scope = scope;
    sym.next = st.tables.first_symbol;  // newest first
    st.tables.first_symbol = &sym;
    if (!st.tables.last_symbol) st.tables.last_symbol = &sym;
    return sym;
  }
  // The start and exit procedures that finish_header needs.
  void add_procedures(uint32_t start = 0, uint32_t exit = 4) {
    add_symbol("_Prelude", 1, kFrameCode, start);
    add_symbol("_Stop", 1, kFrameCode, exit);
  }

  ImportItem& add_import(const std::string& name) {
    ImportItem& imp = st.settings.import_store.emplace_back();
    imp.name = name;
    imp.next = st.settings.imports;
    st.settings.imports = &imp;
    return imp;
  }
  void add_place(ImportItem& imp, uint32_t offset, uint8_t absolute, uint8_t place_kind) {
    imp.fixup_places.push_back(ImportFixup{offset, absolute, place_kind});
  }
  ExportItem& add_export(const std::string& name, uint8_t prefix_length = 0) {
    ExportItem& exp = st.settings.export_store.emplace_back();
    exp.name = name;
    exp.prefix_length = prefix_length;
    exp.next = st.settings.exports;
    st.settings.exports = &exp;
    return exp;
  }
  void add_dependency(const std::string& name) {
    ModuleDependency& dep = st.settings.dependency_store.emplace_back();
    dep.name = name;
    dep.next = st.settings.dependencies;
    st.settings.dependencies = &dep;
  }
  void add_relocation(uint32_t place_offset, uint8_t target_kind, uint8_t place_kind) {
    RelocationItem& r = st.relocations.store.emplace_back();
    r.place_offset = place_offset;
    r.target_kind = target_kind;
    r.place_kind = place_kind;
  }
  StampedDataItem& add_stamp(const std::string& stamp) {
    StampedDataItem& item = st.settings.stamped_store.emplace_back();
    memset(item.stamp, ' ', sizeof item.stamp);
    memcpy(item.stamp, stamp.data(), std::min(stamp.size(), sizeof item.stamp));
    item.next = st.settings.stamped_data;
    st.settings.stamped_data = &item;
    return item;
  }
  void hide(const std::string& name) { st.settings.hidden_index.insert(name); }

  // build_header for the given image sizes, with the module file created.
  void lay_out(uint32_t code_length, uint32_t data_length) {
    st.tables.code_image_size = code_length;
    st.tables.data_image_size = data_length;
    create_output(st);
    build_header(st);
  }
  void write_tables() {
    write_relocations(st);
    write_imports(st);
    write_exports(st);
    write_dependencies(st);
  }

  uint32_t field(uint32_t offset) const { return header_field(st, offset); }
  // The file the writer writes: its temporary file until it is renamed.
  std::string written_path() const { return st.out.temp_path.empty() ? path : st.out.temp_path; }
  std::string file() const { return read_file(written_path()); }
  uint64_t file_size() const { return std::filesystem::file_size(written_path()); }
  // Anything of the module file on disk, under its name or its temporary one.
  bool file_left() const { return file_exists(path) || file_exists(temporary_name(path)); }
};

// The status of the FATAL report that `fn` ends with, or -1 when it returns.
inline int fatal_status(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const FatalStop& stop) {
    return stop.status;
  }
  return -1;
}

inline std::string le32_bytes(uint32_t v) {
  uint8_t b[4];
  store_le32(b, v);
  return std::string(reinterpret_cast<const char*>(b), 4);
}

// A length-prefixed name as the tables hold it.
inline std::string counted(const std::string& name) {
  return std::string(1, static_cast<char>(name.size())) + name;
}

}  // namespace doriduz::test
