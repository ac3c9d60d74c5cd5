// The map file. Written last, after the module file is closed, through the
// same output writer: redirect_output makes the map file the writer's
// current file while it is written, so a write failure names (and the fatal
// report deletes) the map, never the module.
//
// Sections, each a run of printf-formatted pieces written at ascending
// positions from 0: title, version, procedures, dependencies, data files,
// list files, segment tables, groups, publics by name and by address, one
// section per input module, relocations, imports, exports, and the counts.
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/diagnostics.h"
#include "common/files.h"
#include "common/output_files.h"
#include "deffile/deffile.h"
#include "mapfile/mapfile.h"
#include "modwrite/modwrite.h"

namespace doriduz {

namespace {

// The map's text, piece by piece. A piece is formatted into a 1024-byte
// line buffer and written at once; a longer piece (long directory or file
// names) is formatted again in full, so nothing is ever cut off.
class MapText {
 public:
  explicit MapText(LinkState& st) : st_(st) {}

  void print(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[1024];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n >= static_cast<int>(sizeof line)) {
      std::string whole = vformat_text(format, again);
      write(whole.data(), whole.size());
    } else if (n > 0) {
      write(line, static_cast<size_t>(n));
    }
    va_end(again);
  }

  // A text of the catalogue with its values.
  template <typename... Args>
  void put(const Message<Args...>& message, std::type_identity_t<Args>... values) {
    std::string text = format_message(message, values...);
    write(text.data(), text.size());
  }

 private:
  void write(const char* bytes, size_t length) {
    while (length > 0) {
      uint32_t piece = length > 16384 ? 16384 : static_cast<uint32_t>(length);
      buffered_write(st_, position_, bytes, piece);
      position_ += piece;
      bytes += piece;
      length -= piece;
    }
  }

  LinkState& st_;
  uint32_t position_ = 0;
};

const char* text_of(const std::string* s) { return s ? s->c_str() : ""; }

// Frame kind of a symbol: absolute (or anything else) has its own text.
const char* symbol_kind_text(uint8_t kind) {
  return kind == kFrameData ? kMapData.text : kind == kFrameCode ? kMapCode.text : kMapAbsolute.text;
}

// Frame kind of a group, and place and target kinds: data or not.
const char* image_kind_text(uint8_t kind) { return kind == kFrameData ? kMapData.text : kMapCode.text; }

const char* alignment_text(uint8_t attributes) {
  static const Message<>* const kTexts[8] = {&kMapAlignAbsolute, &kMapAlignByte,  &kMapAlignWord, &kMapAlignPara,
                                             &kMapAlignPage,     &kMapAlignDword, &kMapAlign4K,   nullptr};
  const Message<>* text = kTexts[attributes >> 5 & 7];
  return text ? text->text : "    ";
}

const char* combine_text(uint8_t attributes) {
  static const Message<>* const kTexts[8] = {&kMapCombinePrivate, nullptr,           &kMapCombinePublic,
                                             nullptr,             &kMapCombinePublic, &kMapCombineStack,
                                             &kMapCombineCommon,  &kMapCombinePublic};
  const Message<>* text = kTexts[attributes >> 2 & 7];
  return text ? text->text : "       ";
}

// "Map file for module: ERVERMOD.KRX": the last part of the module file's
// name, at most its last 12 characters.
void write_title(MapText& map, const std::string& output_name) {
  map.put(kMapTitle, std::string(module_title(output_name)));
}

// "Version: 4.01B  (06\03\96)"
void write_version(MapText& map, const LinkSettings& s) {
  if (s.version_major == 0 && s.version_minor == 0) return;
  map.print("Version: %s\r\n\r\n", version_text(s).c_str());
}

void write_procedures(MapText& map, const LinkSettings& s) {
  map.put(kMapStartProcedure, s.start_name);
  map.put(kMapExitProcedure, s.exit_name);
  if (s.check_name.empty())
    map.put(kMapNoCheckProcedure);
  else
    map.put(kMapCheckProcedure, s.check_name);
}

// "  KRTS                            \n": these lines end in a line feed alone.
void write_dependencies(MapText& map, const LinkSettings& s) {
  if (!s.dependencies) return;
  map.put(kMapDependencies);
  unsigned count = 0;
  for (const ModuleDependency* d = s.dependencies; d; d = d->next, ++count) map.print("  %-32.32s\n", d->name.c_str());
  map.put(kMapDependencyCount, count);
}

// "      Custom:  /data/files/CUSTOM.DAT": the directory where the file was
// found, then its name.
void write_data_files(MapText& map, const LinkSettings& s) {
  auto line = [&map](const Message<Text, Text>& message, const std::string& path, const std::string& file) {
    map.put(message, file.empty() ? "" : path.c_str(), file);
  };
  map.put(kMapDataFiles);
  line(kMapCustomFile, s.custom_search_path, s.custom_file);
  line(kMapHelpFile, s.help_search_path, s.help_file);
  line(kMapMessageFile, s.message_search_path, s.message_file);
  line(kMapSharedLibrary, s.sharelib_search_path, s.sharelib_file);
  line(kMapXdcFile, s.xdc_search_path, s.xdc_file);
  for (const StampedDataItem* d = s.stamped_data; d; d = d->next)
    map.put(kMapStampedData, d->stamp, d->search_path, d->file_name);
}

void write_list_files(MapText& map, const LinkSettings& s) {
  map.put(kMapListFiles);
  for (const ListFile* f = s.import_list_files; f; f = f->next) map.put(kMapImportListFile, f->path_and_name);
  for (const ListFile* f = s.export_list_files; f; f = f->next) map.put(kMapExportListFile, f->path_and_name);
}

// "00000000 00000120  DWORD PUBLIC   _TEXT                CODE"
void write_segment_tables(MapText& map, const LinkTables& t) {
  if (!t.first_segment) return;
  for (uint8_t code_flag : {uint8_t{kFrameCode}, uint8_t{kFrameData}}) {
    map.put(code_flag == kFrameCode ? kMapCodeSegmentTable : kMapDataSegmentTable);
    for (const Segment* g = t.first_segment; g; g = g->next) {
      if (g->code_flag != code_flag) continue;
      map.print("%08lX %08lX  %s %s  %-20.20s %-.20s\r\n", static_cast<unsigned long>(g->address),
                static_cast<unsigned long>(g->length), alignment_text(g->attributes), combine_text(g->attributes),
                text_of(g->name), text_of(g->class_name));
    }
  }
}

// "     DGROUP               (Type DATA)" and its members three to a line.
void write_groups(MapText& map, const LinkTables& t) {
  if (!t.groups) return;
  map.put(kMapGroups);
  for (const Group* g = t.groups; g; g = g->next) {
    map.print("     %-20.20s (%s %s)\r\n", text_of(g->name), kMapType.text, image_kind_text(g->frame_kind));
    for (size_t k = 0; k < g->members.size(); ++k) {
      map.print("          %-20.20s", text_of(g->members[k]->name));
      if (k % 3 == 2) map.print("\r\n");
    }
    if (g->members.size() % 3 != 0) map.print("\r\n");
  }
}

// One symbol of a public section: "  CODE 00000120 main                                (HELLO)".
// Gives false when the symbol is left out (hidden or local).
bool public_listed(LinkState& st, const Symbol& s) {
  if (is_hidden(st, s.name)) {
    if (st.settings.verbose) report_message(st, Severity::Information, 0, kMsgHiddenFromMap, s.name);
    return false;
  }
  return s.scope == 0;
}

void write_defined(MapText& map, const Symbol& s, const AddressBases& bases) {
  uint32_t base = s.frame_kind == kFrameData ? bases.data : bases.code;
  map.print("  %s %08lX %-32.32s    (%s)\r\n", symbol_kind_text(s.frame_kind), static_cast<unsigned long>(base + s.value),
            s.name.c_str(), s.module ? s.module->module_name.c_str() : "");
}

void write_publics(LinkState& st, MapText& map, const AddressBases& bases) {
  LinkTables& t = st.tables;
  if (!t.first_symbol) return;

  sort_symbol_list(t.first_symbol, t.last_symbol, compare_by_name);
  map.put(kMapPublicsByName);
  for (const Symbol* s = t.first_symbol; s; s = s->next) {
    if (!public_listed(st, *s)) continue;
    if (s->state == kSymbolReferenced)
      map.print("                %-32.32s %s\r\n", s->name.c_str(), kMapUndefined.text);
    else if (s->state == kSymbolDefined)
      write_defined(map, *s, bases);
    else if (s->state == kSymbolImported)
      map.print("                %-32.32s %s\r\n", s->name.c_str(), kMapImported.text);
  }

  sort_symbol_list(t.first_symbol, t.last_symbol, compare_by_address);
  map.put(kMapPublicsByAddress);
  for (const Symbol* s = t.first_symbol; s; s = s->next) {
    if (!public_listed(st, *s)) continue;
    if (s->state == kSymbolDefined) write_defined(map, *s, bases);
  }
}

// What one input module contributed: its segments at their load addresses,
// its groups and its externals.
void write_module(LinkState& st, MapText& map, const ObjectModule& m, const AddressBases& bases) {
  if (st.settings.hidesym_given) {
    bool all_hidden = true;
    for (const Symbol* e : m.externals) {
      if (!is_hidden(st, e->name)) {
        all_hidden = false;
        break;
      }
    }
    if (all_hidden) {
      if (st.settings.verbose)
        report_message(st, Severity::Information, 0, kMsgModuleAllHidden, m.search_path, m.file_name,
                       m.module_name);
      return;
    }
  }
  map.put(kMapModule, m.search_path, m.file_name, m.module_name);

  // "    _TEXT                00000000 00000120"
  map.put(kMapModuleSegments);
  for (const Segment* g : m.segments) {
    uint32_t base = g->code_flag == kFrameCode ? bases.code : bases.data;
    map.print("    %-20.20s %08X %08X\r\n", text_of(g->name), base + g->address, g->length);
  }
  if (m.segments.size() % 3 != 0) map.print("\r\n");

  map.put(kMapModuleGroups);
  for (size_t k = 0; k < m.groups.size(); ++k) {
    map.print("    %-20.20s", text_of(m.groups[k]->name));
    if (k % 3 == 2) map.print("\r\n");
  }
  if (m.groups.size() % 3 != 0) map.print("\r\n");

  // Hidden externals print nothing but keep their place in the rows of
  // three, so a row can lose its indent or its line break.
  map.put(kMapModuleExternals);
  for (size_t k = 0; k < m.externals.size(); ++k) {
    const Symbol& e = *m.externals[k];
    if (is_hidden(st, e.name)) continue;
    if (k % 3 == 0) map.print("    ");
    map.print("%-24.24s ", e.name.c_str());
    if (k % 3 == 2) map.print("\r\n");
  }
  if (m.externals.size() % 3 != 0) map.print("\r\n");
}

// "CODE 00000010 (add DATA load base)"
void write_relocations(LinkState& st, MapText& map) {
  if (st.relocations.empty()) return;
  map.put(kMapRelocationItems);
  if (st.settings.full_map) {
    st.relocations.store.walk_newest_first([&](const RelocationItem& r) {
      map.print("%s %08lX (add %s load base)\r\n", image_kind_text(r.place_kind),
                static_cast<unsigned long>(r.place_offset), image_kind_text(r.target_kind));
      return true;
    });
  }
  map.put(kMapRelocationCount, header_field(st, krx::kRelocationCount));
}

// "  KRTS@printf                                     " and, with FULLMAP,
// "     CODE 00000021  Relative Fixup" for each place.
void write_imports(LinkState& st, MapText& map) {
  if (!st.settings.imports) return;
  map.put(kMapImportItems);
  for (const ImportItem* i = st.settings.imports; i; i = i->next) {
    map.print("  %-48.48s", i->name.c_str());
    if (i->fixup_places.empty()) {
      map.print(" %s\r\n", kMapNotReferenced.text);
      continue;
    }
    map.print("\r\n");
    if (!st.settings.full_map) continue;
    for (auto f = i->fixup_places.rbegin(); f != i->fixup_places.rend(); ++f)  // newest first
      map.print("     %s %08lX  %s\r\n", image_kind_text(f->place_kind), static_cast<unsigned long>(f->place_offset),
                (f->absolute ? kMapAbsoluteFixup : kMapRelativeFixup).text);
  }
  map.put(kMapImportCount, header_field(st, krx::kImportCount));
}

// "  PFX@main                                          CODE 00000120"
void write_exports(LinkState& st, MapText& map) {
  if (!st.settings.exports) return;
  map.put(kMapExportItems);
  for (const ExportItem* e = st.settings.exports; e; e = e->next) {
    map.print("  %-48.48s", e->name.c_str());
    if (!e->symbol)
      map.print("  %s\r\n", kMapUnresolved.text);
    else
      map.print("  %s %08lX\r\n", symbol_kind_text(e->symbol->frame_kind), static_cast<unsigned long>(e->symbol->value));
  }
  map.put(kMapExportCount, header_field(st, krx::kExportCount));
}

// "  /lib/KRXRT.LIB(memcpy) for memcpy": each library member linked, in the
// order the search linked it, with the name it was linked for.
void write_library_members(const LinkState& st, MapText& map) {
  const std::vector<LinkedMember>& linked = st.library_search.linked;
  if (linked.empty()) return;
  map.put(kMapLibraryMembers);
  for (const LinkedMember& m : linked)
    map.put(kMapLibraryMember, m.library->search_path, m.library->file_name, m.module->module_name, m.wanted);
}

}  // namespace

AddressBases address_bases(uint32_t module_type, uint32_t code_start_offset, uint32_t data_start_offset,
                           uint32_t code_image_length) {
  auto page_up = [](uint32_t v) { return (v + 0xFFF) & ~uint32_t{0xFFF}; };
  AddressBases b;
  switch (module_type) {
    case 6:
      b.code = code_start_offset != 0 ? code_start_offset : 0x100000;
      b.data = page_up(b.code + code_image_length) + data_start_offset;
      break;
    case 7:
      b.code = code_start_offset != 0 ? code_start_offset : 0xF0000000;
      b.data = page_up(0x100000 + code_image_length) + data_start_offset;
      break;
    case 10:
      b.code = code_start_offset != 0 ? code_start_offset : 0x200000;
      b.data = page_up(0x200000 + code_image_length) + data_start_offset;
      break;
    default:
      b.code = 0;
      b.data = data_start_offset;
      break;
  }
  return b;
}

void write_map_file(LinkState& st) {
  const std::string map_name = st.settings.map_name;
  // A map named like the module file would replace the finished module. The
  // module is under its name only after a link without errors, so the
  // names are compared too, not only the files.
  std::error_code ec;
  if (same_folder_entry(map_name, st.settings.output_name) ||
      std::filesystem::equivalent(resolve_folders(map_name), resolve_folders(st.settings.output_name), ec)) {
    report_message(st, Severity::Warning, 14, kMsgMapIsModuleFile, map_name);
    return;
  }
  // Written under its temporary name; an earlier map stays until this one
  // is complete.
  OutputFile map_file;
  if (begin_output(map_file, map_name) != 0) {
    report_message(st, Severity::Error, 14, kMsgCantOpenFile, map_name, kOpenFailureError);
    return;
  }

  // The map file takes the writer over: its handle, and its name for the
  // writer's messages and for a fatal report's deletion.
  OutputFile module_file = redirect_output(st, std::move(map_file));

  const LinkSettings& s = st.settings;
  MapText map(st);
  write_title(map, st.settings.output_name);
  write_version(map, s);
  write_procedures(map, s);
  write_dependencies(map, s);
  write_data_files(map, s);
  write_list_files(map, s);
  if (st.run.pause_hook) st.run.pause_hook("map");
  write_segment_tables(map, st.tables);
  write_groups(map, st.tables);
  AddressBases bases = address_bases(s.module_type, s.code_start_offset, s.data_start_offset,
                                     header_field(st, krx::kCodeImageLength));
  write_publics(st, map, bases);
  for (const ObjectModule* m = s.input_modules; m; m = m->next) write_module(st, map, *m, bases);
  write_relocations(st, map);
  write_imports(st, map);
  write_exports(st, map);
  write_library_members(st, map);
  map.put(kMsgErrorAndWarningCounts, static_cast<int>(st.run.error_count), static_cast<int>(st.run.warning_count));

  close_output(st);
  if (finish_output(st.out) != 0)
    report_message(st, Severity::Fatal, 10, kMsgWriteFailed, map_name, -1);
  restore_output(st, std::move(module_file));
}

}  // namespace doriduz
