// The text and JSON dumps of a module file.
#include "krxfile/dump.h"

#include <cstdio>

#include "common/format.h"
#include "common/json.h"

namespace doriduz::krx {

namespace {

// Prints a parsed module as indented text or as one JSON object, without judging it. dump_text and
// dump_json walk the same Module separately: the text helpers append lines to a shared Text, while
// the JSON side drives a Json writer whose open and close calls must pair up. Table entries keep
// their order in the module. For a file shorter than the fixed part, both leave out the header
// fields behind the signature, which would otherwise show padding as real zeros.
const char* image(bool code) { return code ? "code" : "data"; }

// Gives an address relative to its image, not to the file: place(true, 0x120) is
// "code:0x00000120".
std::string place(bool code, uint32_t offset) { return format("%s:0x%08X", image(code), offset); }

// --- text -------------------------------------------------------------------

class Text {
 public:
  void line(const std::string& s) { out_ += s + "\n"; }
  // Values line up behind a label column of 26 characters. A label must stay shorter than that, or
  // no space separates it from its value.
  void field(const char* label, const std::string& value) { line(format("  %-26s%s", label, value.c_str())); }
  void number(const char* label, uint32_t v) { field(label, format("%u", v)); }
  void offset(const char* label, uint32_t v) { field(label, format("0x%08X", v)); }
  // Moves the text out, so it has to be the last call on the object.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

void text_header(Text& t, const Module& m) {
  const Header& h = m.header;
  t.line("Header");
  // A wrong signature is shown as the bytes found, escaped, so the reader can see what the file is
  // instead.
  t.field("Signature", h.signature_ok ? "Korvane Loadable Module" : quoted(h.signature) + " (not a module signature)");
  if (m.file_size < kFixedPartLength) return;
  t.number("Format version", h.field(kFormatVersion));
  t.field("Module name", quoted(h.module_name));
  t.field("Description", quoted(h.description));
  if (h.version.present) t.field("Version", version_text(h.version));
  t.field("Copyright", h.has_copyright ? quoted(h.copyright) : "none");
  t.field("Screen name", quoted(h.screen_name));
  t.field("Thread name", quoted(h.thread_name));
  t.number("Stack size", h.stack_size);
  // A type without a name gives an empty string, and then the number stands alone; the flags below
  // work the same way.
  std::string type = type_name(h.field(kModuleType));
  t.field("Module type", format("%u", h.field(kModuleType)) + (type.empty() ? "" : " (" + type + ")"));
  std::string flags = flag_names(h.field(kModuleFlags));
  t.field("Module flags", format("0x%08X", h.field(kModuleFlags)) + (flags.empty() ? "" : " (" + flags + ")"));
  t.field("Start procedure", place(true, h.field(kStartProcedure)));
  t.field("Exit procedure", place(true, h.field(kExitProcedure)));
  // Zero stands for no check procedure, while start and exit are printed even at 0, a valid code
  // offset.
  uint32_t check = h.field(kCheckProcedure);
  t.field("Check procedure", check ? place(true, check) : "none");
  // This is the length the fixed part declares. The JSON key header_length holds parsed_length
  // instead, where the reader actually stopped, so the two can differ for a damaged header.
  t.number("Header length", h.field(kCodeImageOffset));
}

void text_blocks(Text& t, const Module& m) {
  t.line("");
  t.line("Blocks");
  t.line("  Offset      Length      Kind");
  for (const Block& b : m.blocks) {
    if (!b.present) continue;
    std::string kind = b.kind;
    // Tested on the stable key, not on the display text in `kind`, so that text can change without
    // losing the stamp.
    if (b.key == "stamped_data") kind.append(" ").append(quoted(b.stamp));
    // The casts match the ll formats on platforms where uint64_t is unsigned long.
    t.line(format("  0x%08llX  %-10llu  %s", static_cast<unsigned long long>(b.offset),
                  static_cast<unsigned long long>(b.length), kind.c_str()));
  }
}

// Serves the module and its shared library; title goes in front of the section headings to tell
// them apart. A null dependencies pointer leaves that section out, whereas an empty list still
// prints "Dependencies (0)".
void text_tables(Text& t, const Tables& tab, const std::string& title, const std::vector<std::string>* dependencies) {
  t.line("");
  t.line(format("%sRelocations (%zu)", title.c_str(), tab.relocations.size()));
  for (const Relocation& r : tab.relocations)
    t.line(format("  %s -> %s image", place(r.place_in_code(), r.offset()).c_str(), image(r.target_in_code())));
  t.line("");
  t.line(format("%sImports (%zu)", title.c_str(), tab.imports.size()));
  for (const Import& imp : tab.imports) {
    // The count is the one in the record. It can exceed the lines below it when the file ends
    // inside the table.
    t.line(format("  %s (%u place%s)", quoted(imp.name).c_str(), imp.place_count, imp.place_count == 1 ? "" : "s"));
    for (const ImportPlace& p : imp.places)
      t.line(format("    %s %s", place(p.in_code(), p.offset()).c_str(), p.absolute() ? "absolute" : "relative"));
  }
  t.line("");
  t.line(format("%sExports (%zu)", title.c_str(), tab.exports.size()));
  for (const Export& e : tab.exports)
    t.line(format("  %s -> %s", quoted(e.name).c_str(), place(e.in_code(), e.value()).c_str()));
  if (dependencies) {
    t.line("");
    t.line(format("Dependencies (%zu)", dependencies->size()));
    for (const std::string& d : *dependencies) t.line("  " + quoted(d));
  }
  t.line("");
  t.line(format("%sDebug records (%zu)", title.c_str(), tab.debug_records.size()));
  for (const DebugRecord& d : tab.debug_records) {
    // Only kinds 0 and 1 belong to an image. Any other kind, unknown ones included, shows its name
    // and the plain value.
    std::string where = d.kind == 0 || d.kind == 1 ? place(d.kind == 1, d.value)
                                                   : format("%s 0x%08X", debug_kind_name(d.kind), d.value);
    t.line(format("  %-20s %s", where.c_str(), quoted(d.name).c_str()));
  }
}

void text_extended(Text& t, const Module& m) {
  const Header& h = m.header;
  t.line("");
  // Zero can serve as "not found" because the file's first bytes are the signature, so no extended
  // header can begin there.
  if (h.extended_position == 0) {
    t.line("Extended header: not found");
    return;
  }
  // Only the fields that are set: a module without placed files has none.
  t.line(format("Extended header (at 0x%08X)", h.extended_position));
  bool any = false;
  for (size_t i = 0; i < kExtendedFieldCount; ++i) {
    const Field& f = kExtendedFields[i];
    uint32_t v = h.extended_field(f.offset);
    if (v == 0) continue;
    any = true;
    // The format follows from the key's spelling: a key containing "offset" or "procedure" is
    // printed in hexadecimal, the rest in decimal. Renaming a key in kExtendedFields can therefore
    // change how its value looks.
    bool is_count_or_value = std::string(f.key).find("offset") == std::string::npos &&
                             std::string(f.key).find("procedure") == std::string::npos;
    if (is_count_or_value)
      t.number(f.label, v);
    else
      t.offset(f.label, v);
  }
  // Printed when every field was 0, so the section is not left empty.
  if (!any) t.line("  no message, help, XDC or shared library file");
  t.line("");
  t.line(format("Stamp blocks (%zu)", h.stamps.size()));
  for (const StampBlock& s : h.stamps)
    t.line(format("  at 0x%08X: stamp %s, data at 0x%08X, %u bytes, block length %u", s.position,
                  quoted(s.stamp).c_str(), s.data_offset, s.data_length, s.block_length));
}

// --- JSON -------------------------------------------------------------------

void json_tables(Json& j, const Tables& t) {
  // Writes into the object the caller has open: the root for the module, "shared_library" for the
  // library. The keys are the same in both cases, so one object can take only one set of tables.
  j.open("relocations", '[');
  for (const Relocation& r : t.relocations) {
    // Array elements have no name, hence the null key.
    j.open(nullptr, '{');
    j.str("image", image(r.place_in_code()));
    j.num("offset", r.offset());
    j.str("target_image", image(r.target_in_code()));
    // The raw word stands beside its decoded parts, so a script can check the decoding or look at
    // the flag bits itself.
    j.num("word", r.word);
    j.close('}');
  }
  j.close(']');
  j.open("imports", '[');
  for (const Import& imp : t.imports) {
    j.open(nullptr, '{');
    j.str("name", imp.name);
    j.num("place_count", imp.place_count);
    j.open("places", '[');
    for (const ImportPlace& p : imp.places) {
      j.open(nullptr, '{');
      j.str("image", image(p.in_code()));
      j.num("offset", p.offset());
      j.str("kind", p.absolute() ? "absolute" : "relative");
      j.num("word", p.word);
      j.close('}');
    }
    j.close(']');
    j.close('}');
  }
  j.close(']');
  j.open("exports", '[');
  for (const Export& e : t.exports) {
    j.open(nullptr, '{');
    j.str("name", e.name);
    j.str("image", image(e.in_code()));
    // Bit 31 selects the image and is masked off here: the word 0x80000120 gives the image "code"
    // and the offset 288.
    j.num("offset", e.value());
    j.num("word", e.word);
    j.close('}');
  }
  j.close(']');
  j.open("debug_records", '[');
  for (const DebugRecord& d : t.debug_records) {
    j.open(nullptr, '{');
    j.str("name", d.name);
    j.str("kind", debug_kind_name(d.kind));
    // Keeps the stored number, which still identifies a kind that has no name of its own.
    j.num("kind_code", d.kind);
    j.num("value", d.value);
    j.close('}');
  }
  j.close(']');
}

}  // namespace

std::string quoted(const std::string& s) {
  std::string out = "\"";
  // append_escaped copies ordinary characters into out and hands the others to the callback, which
  // appends to the same string, so the order is kept.
  append_escaped(out, s, [&out](unsigned char c) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      // Two digits at all times: the byte 0x1A becomes \x1A.
      default: out += format("\\x%02X", c);
    }
  });
  return out + "\"";
}

std::string dump_text(const Module& m, const std::string& file_name) {
  Text t;
  t.line(format("%s: module file, %llu bytes", file_name.c_str(), static_cast<unsigned long long>(m.file_size)));
  t.line("");
  text_header(t, m);
  // A short file ends after its signature line, apart from any unreadable parts listed below.
  if (m.file_size >= kFixedPartLength) {
    text_blocks(t, m);
    text_tables(t, m.tables, "", &m.tables.dependencies);
    text_extended(t, m);
    if (m.has_shared) text_tables(t, m.shared, "Shared library: ", nullptr);
  }
  bool any = false;
  for (const Problem& p : m.problems)
    if (p.unreadable) {
      // The heading waits for the first entry, so a module read in full has no such section.
      if (!any) t.line("\nUnreadable parts");
      any = true;
      t.line("  " + p.text);
    }
  return t.take();
}

std::string dump_json(const Module& m, const std::string& file_name, const std::vector<Problem>& problems) {
  const Header& h = m.header;
  Json j;
  j.open(nullptr, '{');
  j.str("file", file_name);
  j.num("file_size", m.file_size);
  j.boolean("signature_ok", h.signature_ok);
  j.open("header", '{');
  j.str("signature", h.signature);
  // For a short file the header object holds the signature alone; the keys inside this block are
  // then missing, not null.
  if (m.file_size >= kFixedPartLength) {
    j.str("module_name", h.module_name);
    j.str("description", h.description);
    // The keys come from the field table, so a field added there appears here without further
    // change. It must not reuse a key written by hand in this object.
    for (size_t i = 0; i < kFixedFieldCount; ++i) j.num(kFixedFields[i].key, h.field(kFixedFields[i].offset));
    j.str("module_type_name", type_name(h.field(kModuleType)));
    j.str("module_flag_names", flag_names(h.field(kModuleFlags)));
    j.num("header_length", h.parsed_length);
    j.num("stack_size", h.stack_size);
    j.str("screen_name", h.screen_name);
    j.str("thread_name", h.thread_name);
    if (h.version.present) {
      j.open("version", '{');
      j.num("major", h.version.major);
      j.num("minor", h.version.minor);
      j.num("revision", h.version.revision);
      j.num("year", h.version.year);
      j.num("month", h.version.month);
      j.num("day", h.version.day);
      j.str("text", version_text(h.version));
      j.close('}');
    } else {
      // An explicit null keeps the key in place, so a script can tell an absent version from an
      // unknown key.
      j.raw("version", "null");
    }
    if (h.has_copyright)
      j.str("copyright", h.copyright);
    else
      j.raw("copyright", "null");
  }
  j.close('}');
  j.open("blocks", '[');
  for (const Block& b : m.blocks) {
    if (!b.present) continue;
    j.open(nullptr, '{');
    // Holds the stable identifier b.key, not the wording in b.kind that the text dump shows.
    j.str("kind", b.key);
    j.num("offset", b.offset);
    j.num("length", b.length);
    if (b.key == "stamped_data") j.str("stamp", b.stamp);
    j.close('}');
  }
  j.close(']');
  json_tables(j, m.tables);
  j.open("dependencies", '[');
  for (const std::string& d : m.tables.dependencies) j.str(nullptr, d);
  j.close(']');
  if (h.extended_position != 0) {
    j.open("extended_header", '{');
    j.num("position", h.extended_position);
    // Zero fields are written too, unlike in the text dump, so the set of keys does not depend on
    // the module.
    for (size_t i = 0; i < kExtendedFieldCount; ++i) j.num(kExtendedFields[i].key, h.extended_field(kExtendedFields[i].offset));
    j.close('}');
  } else {
    j.raw("extended_header", "null");
  }
  j.open("stamp_blocks", '[');
  for (const StampBlock& s : h.stamps) {
    j.open(nullptr, '{');
    j.num("position", s.position);
    j.str("stamp", s.stamp);
    j.num("block_length", s.block_length);
    j.num("data_offset", s.data_offset);
    j.num("data_length", s.data_length);
    j.close('}');
  }
  j.close(']');
  if (m.has_shared) {
    j.open("shared_library", '{');
    json_tables(j, m.shared);
    j.close('}');
  } else {
    j.raw("shared_library", "null");
  }
  j.open("problems", '[');
  // Writes the caller's list, whole and in its order, and does not look at m.problems.
  for (const Problem& p : problems) j.str(nullptr, p.text);
  j.close(']');
  j.close('}');
  return j.take();
}

}  // namespace doriduz::krx
