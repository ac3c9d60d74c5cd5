// The object file dump. Two walks over the records, as the linker makes
// them: the first reads the records of pass 1 (names, segments, groups,
// publics, externals, the 386 comment) into the module's tables and notes
// every refusal; the second prints every record in file order and reads the
// data and FIXUPP records as pass 2 does, against the whole tables.
//
// Both walks take the records from the linker's own record front end, so
// they step from record to record by the length field and stop where the
// linker's reader stops: at a record of length 0, at a record that passes
// the end of the file, and after MODEND; the known types and which of them
// carry 32-bit fields are the linker's list.
#include "omfview/omf_dump.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "common/bytes.h"
#include "common/format.h"
#include "common/json.h"
#include "fixup/fixup.h"
#include "objread/omf_record.h"
#include "objread/tables.h"

namespace doriduz::omf {

namespace {

constexpr size_t kTableLimit = 65535;  // 16-bit counts of the module tables

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += format("\\x%02X", c);
    }
  }
  return out + "\"";
}

// The parts one after another in a new string: no operator+ on a literal
// and a temporary (gcc 12 at -O3 warns falsely of an overlapping copy).
template <typename... Parts>
std::string cat(const Parts&... parts) {
  std::string s;
  (s.append(parts), ...);
  return s;
}

// --- records ------------------------------------------------------------------

struct Record {
  size_t number = 0;
  uint32_t offset = 0;  // of the type byte
  uint8_t type = 0;
  uint16_t length = 0;  // the length field: body and checksum byte
  const uint8_t* body = nullptr;
  size_t body_length = 0;
  uint8_t checksum = 0;
  bool checksum_ok = false;
  uint32_t checksum_offset() const { return offset + 3u + body_length; }
};

// The records up to MODEND, read as the linker's reader reads them; `stop`
// says why the walk ended before a MODEND, `after` how many bytes follow it.
struct RecordList {
  std::vector<Record> records;
  std::string stop;
  uint32_t stop_offset = 0;
  bool ended = false;  // MODEND reached
  size_t after = 0;
};

bool is_modend(uint8_t type) { return type == 0x8A || type == 0x8B; }

// One communal name of COMDEF or LCOMDEF, read as far as it goes; `fault`
// says what stopped it.
struct Communal {
  std::string_view name;
  uint16_t type_index = 0;
  uint8_t data_type = 0;
  uint32_t count = 0, size = 0;  // far: count elements of size bytes; near: size
  enum Fault { kNone, kShort, kLength, kDataType } fault = kNone;
};

Communal take_communal(RecordCursor& body) {
  Communal c;
  if (!body.take_name(c.name) || !body.take_index(c.type_index) || !body.take_u8(c.data_type)) {
    c.fault = Communal::kShort;
  } else if (c.data_type == 0x61) {
    if (!take_communal_length(body, c.count) || !take_communal_length(body, c.size)) c.fault = Communal::kLength;
  } else if (c.data_type == 0x62) {
    if (!take_communal_length(body, c.size)) c.fault = Communal::kLength;
  } else {
    c.fault = Communal::kDataType;
  }
  return c;
}

RecordList split_records(const uint8_t* data, size_t size) {
  RecordList list;
  OmfRecordReader reader(data, size);
  OmfRecord o;
  while (reader.next(o)) {
    Record r;
    r.number = list.records.size();
    r.offset = o.offset;
    r.type = o.header.type;
    r.length = o.header.length;
    r.body = o.body;
    r.body_length = o.header.body_length();
    r.checksum = o.checksum;
    r.checksum_ok = record_checksum_ok(data + o.offset, o.header.total_length());
    list.records.push_back(r);
    if (is_modend(r.type)) {
      list.ended = true;
      list.after = size - (o.offset + o.header.total_length());
      return list;
    }
  }
  list.stop_offset = reader.offset();
  switch (reader.fault()) {
    case OmfRecordFault::ZeroLength:
      list.stop = format("record of type 0x%02X has the length 0, not even a checksum byte (message 152)",
                         data[reader.offset()]);
      break;
    case OmfRecordFault::BodyPastEnd:
      list.stop = format("record of type 0x%02X with length %u passes the end of the file (message 153)",
                         data[reader.offset()], load_le16(data + reader.offset() + 1));
      break;
    default:
      list.stop = "the file ends before its MODEND record (message 153)";
      break;
  }
  return list;
}

// The name shown for a type: the linker's name, with 32 for the 32-bit
// forms ("LEDATA32"); "" when the linker does not know the type.
std::string type_name(uint8_t type) {
  const OmfRecordType* known = omf_record_type(type);
  if (!known) return "";
  return std::string(known->name) + (omf_is_32bit_form(type) ? "32" : "");
}

// --- the module's tables (pass 1) -------------------------------------------------

struct SegmentEntry {
  std::string name, class_name;
  uint8_t attributes = 0;
  uint32_t length = 0;
  bool debug = false;
};

struct Tables {
  std::vector<std::string> names;
  std::vector<SegmentEntry> segments;
  std::vector<std::string> groups;
  std::vector<std::string> externals;
  bool is_386 = false;
  // By record number: the refusals, the width of the fields as pass 1 read
  // them, and the index the record's first new table entry took.
  std::map<size_t, std::vector<std::string>> problems;
  std::map<size_t, bool> wide;
  std::map<size_t, size_t> first_index;

  const std::string* name(uint16_t i) const { return i >= 1 && i <= names.size() ? &names[i - 1] : nullptr; }
  const SegmentEntry* segment(uint16_t i) const {
    return i >= 1 && i <= segments.size() ? &segments[i - 1] : nullptr;
  }
  const std::string* group(uint16_t i) const { return i >= 1 && i <= groups.size() ? &groups[i - 1] : nullptr; }
  const std::string* external(uint16_t i) const {
    return i >= 1 && i <= externals.size() ? &externals[i - 1] : nullptr;
  }
};

// Pass 1 over the records: the same fields in the same order as the
// linker's handlers, the same refusals.
class Pass1 {
 public:
  explicit Pass1(Tables& t) : t_(t) {}
  void run(const RecordList& list);

 private:
  void refuse(const Record& r, const std::string& text) { t_.problems[r.number].push_back(text); }
  void truncated(const Record& r) {
    refuse(r, format("the %s record ends before its fields (message 151)", omf_record_name(r.type)));
  }
  void bad_index(const Record& r, const char* table, uint16_t index) {
    refuse(r, format("invalid %s index %u (message 150)", table, index));
  }
  void lnames(const Record& r, RecordCursor body);
  void segdef(const Record& r, RecordCursor body, bool wide);
  void grpdef(const Record& r, RecordCursor body);
  void extdef(const Record& r, RecordCursor body);
  void comdef(const Record& r, RecordCursor body);
  void pubdef(const Record& r, RecordCursor body, bool wide);

  Tables& t_;
  State386 state_386_ = State386::kNoTheadr;
  std::map<std::string, std::set<uint16_t>> group_members_;  // by group name
};

void Pass1::lnames(const Record& r, RecordCursor body) {
  std::vector<std::string> found;
  while (!body.done()) {
    std::string_view name;
    if (!body.take_name(name)) return truncated(r);
    found.emplace_back(name);
  }
  if (t_.names.size() + found.size() > kTableLimit) return refuse(r, "more than 65,535 names in one module (message 157)");
  t_.names.insert(t_.names.end(), found.begin(), found.end());
}

void Pass1::segdef(const Record& r, RecordCursor body, bool wide) {
  uint8_t attributes;
  uint32_t length;
  uint16_t name_index, class_index;
  if (!body.take_u8(attributes)) return truncated(r);
  uint8_t align = attributes >> 5;
  if (align == 0 && !body.skip(3)) return truncated(r);
  if (!body.take_offset(wide, length) || !body.take_index(name_index)) return truncated(r);
  if (attributes & 1) state_386_ = State386::k386Module;
  const std::string* name = t_.name(name_index);
  if (!name) return bad_index(r, "name", name_index);
  SegmentEntry seg{*name, "", attributes, length, false};
  if (align == 0) {
    refuse(r, "absolute segment " + quoted(*name) + " (message 52)");
  } else if (!body.take_index(class_index)) {
    truncated(r);
  } else if (const std::string* class_name = t_.name(class_index); !class_name) {
    bad_index(r, "name", class_index);
  } else {
    seg.class_name = *class_name;
    int combine = (attributes >> 2) & 7;
    if (align == 7)
      refuse(r, "alignment 7 of segment " + quoted(*name) + " (message 7)");
    else if (combine == 1 || combine == 3 || combine == 6)
      refuse(r, format("combine type %d of segment %s (message 5)", combine, quoted(*name).c_str()));
  }
  if (t_.segments.size() >= kTableLimit) return refuse(r, "more than 65,535 segments in one module (message 157)");
  seg.debug = (seg.name == "$$TYPES" && seg.class_name == "DEBTYP") ||
              (seg.name == "$$SYMBOLS" && seg.class_name == "DEBSYM");
  t_.segments.push_back(seg);
}

void Pass1::grpdef(const Record& r, RecordCursor body) {
  uint16_t name_index;
  if (!body.take_index(name_index)) return truncated(r);
  const std::string* name = t_.name(name_index);
  if (!name) return bad_index(r, "name", name_index);
  if (t_.groups.size() >= kTableLimit) return refuse(r, "more than 65,535 groups in one module (message 157)");
  std::set<uint16_t>& members = group_members_[*name];
  while (!body.done()) {
    uint8_t descriptor;
    uint16_t segment_index;
    if (!body.take_u8(descriptor) || !body.take_index(segment_index)) return truncated(r);
    if (!t_.segment(segment_index)) return bad_index(r, "segment", segment_index);
    if (members.size() >= kTableLimit && !members.count(segment_index))
      return refuse(r, "more than 65,535 segments in group " + quoted(*name) + " (message 157)");
    members.insert(segment_index);
  }
  t_.groups.push_back(*name);
}

void Pass1::extdef(const Record& r, RecordCursor body) {
  while (!body.done()) {
    std::string_view name;
    uint16_t type_index;
    if (!body.take_name(name) || !body.take_index(type_index)) return truncated(r);
    if (t_.externals.size() >= kTableLimit) return refuse(r, "more than 65,535 externals in one module (message 157)");
    t_.externals.emplace_back(name);
  }
}

// COMDEF and LCOMDEF: each communal name takes the module's next external
// index, in one numbering with EXTDEF and LEXTDEF. The names before a
// refused one keep their indexes.
void Pass1::comdef(const Record& r, RecordCursor body) {
  while (!body.done()) {
    Communal c = take_communal(body);
    if (c.fault == Communal::kShort) return truncated(r);
    if (c.fault == Communal::kLength)
      return refuse(r, format("communal name %s has a length field that is cut short or has an unknown first byte "
                              "(message 164)", quoted(c.name).c_str()));
    if (c.data_type == 0x61 && uint64_t{c.count} * c.size > UINT32_MAX)
      return refuse(r, format("communal name %s is %llu bytes long, more than an image holds (message 164)",
                              quoted(c.name).c_str(), static_cast<unsigned long long>(uint64_t{c.count} * c.size)));
    if (c.fault == Communal::kDataType)
      return refuse(r, format("communal name %s has data type %02Xh; only 61h (far) and 62h (near) are known (message 165)",
                              quoted(c.name).c_str(), c.data_type));
    if (t_.externals.size() >= kTableLimit) return refuse(r, "more than 65,535 externals in one module (message 157)");
    t_.externals.emplace_back(c.name);
  }
}

void Pass1::pubdef(const Record& r, RecordCursor body, bool wide) {
  uint16_t group_index, segment_index;
  if (!body.take_index(group_index) || !body.take_index(segment_index)) return truncated(r);
  if (segment_index == 0 && !body.skip(2)) return truncated(r);
  if (segment_index != 0 && !t_.segment(segment_index)) return bad_index(r, "segment", segment_index);
  while (!body.done()) {
    std::string_view name;
    uint32_t offset;
    if (*body.here() == 0 || !body.take_name(name) || !body.take_offset(wide, offset))
      return refuse(r, "an invalid public name; the rest of the record is dropped (message 128)");
    uint16_t type_index;
    if (!body.take_index(type_index)) return truncated(r);
  }
}

void Pass1::run(const RecordList& list) {
  for (const Record& r : list.records) {
    // A wide type makes the module a 386 module from here on, as in pass 1.
    const OmfRecordType* known = omf_record_type(r.type);
    if (omf_type_is_wide(known)) state_386_ = State386::k386Module;
    const bool wide = omf_record_is_wide(known, t_.is_386);
    t_.wide[r.number] = wide;
    switch (r.type) {
      case 0x96: t_.first_index[r.number] = t_.names.size() + 1; break;
      case 0x98: case 0x99: t_.first_index[r.number] = t_.segments.size() + 1; break;
      case 0x9A: t_.first_index[r.number] = t_.groups.size() + 1; break;
      case 0x8C: case 0xB4: case 0xB5: case 0xB0: case 0xB8: t_.first_index[r.number] = t_.externals.size() + 1; break;
      default: break;
    }
    RecordCursor body(r.body, r.body_length);
    switch (r.type) {
      case 0x8A: case 0x8B:
        if (state_386_ != State386::k386Module) refuse(r, "not a 386 object module: no 32-bit record or comment before MODEND (message 53)");
        break;
      case 0x80: {
        std::string_view name;
        if (!body.take_name(name)) truncated(r);
        state_386_ = State386::kTheadrRead;
        break;
      }
      case 0x88:
        if (state_386_ == State386::kTheadrRead && body.skip(2) && body.left() >= 5 && memcmp(body.here(), "80386", 5) == 0) {
          t_.is_386 = true;
          state_386_ = State386::k386Module;
        }
        break;
      case 0x8C: case 0xB4: case 0xB5: extdef(r, body); break;
      case 0x90: case 0x91: case 0xB6: case 0xB7: pubdef(r, body, wide); break;
      case 0x96: lnames(r, body); break;
      case 0x98: case 0x99: segdef(r, body, wide); break;
      case 0x9A: grpdef(r, body); break;
      case 0xB0: case 0xB8: comdef(r, body); break;
      default:
        if (!omf_record_type(r.type)) refuse(r, format("unknown record type 0x%02X (message 4)", r.type));
        break;
    }
  }
}

// --- the printing walk, with pass 2's reading of data and fixups ---------------------

struct Thread {
  bool set = false;
  uint8_t method = 0;
  uint16_t index = 0;
};

// The open data record, as pass 2 keeps it for the FIXUPP records behind it.
struct OpenData {
  bool open = false;
  bool refused = false;  // a refused data record: its fixups are skipped
  const SegmentEntry* segment = nullptr;
  bool iterated = false;
  uint8_t repeat_size = 2;
  const uint8_t* data = nullptr;
  size_t length = 0;
};

const char* kAlignNames[] = {"absolute", "byte", "word", "paragraph", "page", "dword", "4K page", "7"};
const char* kCombineNames[] = {"private", "1", "public", "3", "public", "stack", "common", "public"};
const char* kTargetMethods[] = {"SI", "GI", "EI", "method 3"};
const char* kFrameMethods[] = {"SI", "GI", "EI", "method 3", "location", "target", "method 6", "method 7"};

const char* location_name(uint8_t code) {
  switch (code) {
    case 0: return "low byte";
    case 1: return "16-bit offset";
    case 2: return "segment base";
    case 3: return "far pointer";
    case 4: return "high byte";
    case 5: return "32-bit offset";
    case 6: return "48-bit pointer";
    case 9: return "32-bit offset";
    case 11: return "16:32 pointer";
    case 13: return "32-bit loader offset";
    default: return "unknown";
  }
}

class Printer {
 public:
  Printer(const Tables& t, const DumpOptions& o) : t_(t), o_(o) {}
  void record(const Record& r);
  std::string out;
  int malformed = 0;
  std::vector<DumpedRecord> records;
  std::vector<std::string> problems;

 private:
  void line(const std::string& s) {
    out += "        ";
    out += s;
    out += '\n';
    if (o_.records) current_.fields.push_back(s);
  }
  void problem(const std::string& s) { problems_.push_back(s); }
  bool refuse(const std::string& s) {
    problem(s);
    return true;
  }
  std::string name_ref(const std::string* s, const char* table, uint16_t index) {
    return s ? format("%u %s", index, quoted(*s).c_str()) : format("%u <no such %s>", index, table);
  }
  std::string datum(uint8_t method, uint16_t index, bool& found);
  void hex_lines(const uint8_t* p, size_t n, const char* indent);

  void theadr(RecordCursor body);
  void coment(RecordCursor body);
  void lnames(RecordCursor body);
  void segdef(RecordCursor body, bool wide);
  void grpdef(RecordCursor body);
  void extdef(RecordCursor body);
  void comdef(RecordCursor body);
  void alias(RecordCursor body);
  void linnum(RecordCursor body, bool wide);
  void unread(RecordCursor body);
  void pubdef(RecordCursor body, bool wide);
  void coment_export(RecordCursor body, const std::string& head);
  void coment_pairs(RecordCursor body, const std::string& head);
  void coment_dependencies(RecordCursor body, const std::string& head);
  void data_record(const Record& r, RecordCursor body, bool wide);
  void lidata_blocks(const uint8_t* data, size_t length, uint8_t repeat_size);
  bool lidata_block(const uint8_t* data, size_t length, size_t& p, int depth, uint8_t repeat_size);
  // A fixup's frame and target once the threads are looked up, and whether
  // each datum names an entry of its table.
  struct FrameAndTarget {
    uint8_t frame_method = 0, target_method = 0;
    uint16_t frame_datum = 0, target_datum = 0;
    bool frame_found = true, target_found = true;
    std::string bad;  // a frame thread that does not exist, with its message
  };
  bool thread(RecordCursor& body, bool checked);
  std::string fixup_line(const FixupFields& f, FrameAndTarget& ft);
  bool fixup_refused(const FixupHead& h, const FrameAndTarget& ft);
  void fixupp(RecordCursor body, bool wide);
  void modend(RecordCursor body);

  const Tables& t_;
  const DumpOptions& o_;
  std::vector<std::string> problems_;
  DumpedRecord current_;
  size_t next_index_ = 0;  // of the record's first new table entry
  Thread frame_threads_[4], target_threads_[4];
  OpenData open_;
};

void Printer::hex_lines(const uint8_t* p, size_t n, const char* indent) {
  for (size_t i = 0; i < n; i += 16) {
    std::string s = format("%s%04zX:", indent, i);
    for (size_t j = i; j < n && j < i + 16; ++j) s += format(" %02X", p[j]);
    line(s);
  }
}

std::string Printer::datum(uint8_t method, uint16_t index, bool& found) {
  const std::string* s = nullptr;
  const char* table = "";
  switch (method) {
    case 0: {
      const SegmentEntry* seg = t_.segment(index);
      s = seg ? &seg->name : nullptr;
      table = "segment";
      break;
    }
    case 1: s = t_.group(index); table = "group"; break;
    case 2: s = t_.external(index); table = "external"; break;
    default: found = true; return "";
  }
  found = s != nullptr;
  return name_ref(s, table, index);
}

void Printer::theadr(RecordCursor body) {
  std::string_view name;
  if (body.take_name(name)) line("module " + quoted(name));
}

std::string rest_of(const RecordCursor& body) {
  return std::string(reinterpret_cast<const char*>(body.here()), body.left());
}

// The comment classes with a known layout are decoded; any other is shown
// as its text. None of them is refused: a comment whose fields are cut
// short gets a note, and the linker reads only the "80386" and default
// library comments.
void Printer::coment(RecordCursor body) {
  uint8_t type, cls;
  if (!body.take_u8(type) || !body.take_u8(cls)) return line("(no comment type and class)");
  const std::string head = format("type 0x%02X, class 0x%02X", type, cls);
  const char* cut = "(the comment ends inside its fields)";
  switch (cls) {
    case 0x9E:
      return line(body.done() ? cat(head, " (segment ordering)") : cat(head, " (segment ordering): ", quoted(rest_of(body))));
    case 0x9F:
      return line(cat(head, " (default library): ", quoted(rest_of(body))));
    case 0xA0:
      return coment_export(body, head);
    case 0xA1: {
      uint8_t version;
      if (!body.take_u8(version)) return line(cat(head, " (OMF extensions)"));
      return line(cat(head, format(" (OMF extensions): version %u, style ", version), quoted(rest_of(body))));
    }
    case 0xA2: {
      uint8_t subtype;
      if (!body.take_u8(subtype)) return line(cat(head, " (link pass separator) ", cut));
      line(cat(head, format(" (link pass separator): subtype 0x%02X", subtype)));
      if (!body.done()) line(cat("  then ", quoted(rest_of(body))));
      return;
    }
    case 0xA8: return coment_pairs(body, cat(head, " (weak externals)"));
    case 0xA9: return coment_pairs(body, cat(head, " (lazy externals)"));
    case 0xE9: return coment_dependencies(body, cat(head, " (dependency file)"));
    default: return line(cat(head, ": ", quoted(rest_of(body))));
  }
}

// Class 0xA0: the first byte is the subtype; 1 an import definition, 2 an
// export definition, any other shown as text.
void Printer::coment_export(RecordCursor body, const std::string& head) {
  const char* cut = " (the comment ends inside its fields)";
  uint8_t subtype, flags;
  if (!body.take_u8(subtype)) return line(cat(head, ", no subtype"));
  if (subtype == 1) {
    std::string_view internal, module, entry;
    std::string s = cat(head, " (import definition)");
    if (!body.take_u8(flags) || !body.take_name(internal) || !body.take_name(module)) return line(cat(s, cut));
    s += cat(": ", quoted(internal), " from module ", quoted(module));
    uint16_t ordinal;
    if (flags != 0) {
      if (!body.take_le16(ordinal)) return line(cat(s, cut));
      s += format(", ordinal %u", ordinal);
    } else {
      if (!body.take_name(entry)) return line(cat(s, cut));
      s += ", entry ";
      s += entry.empty() ? std::string("by the same name") : quoted(entry);
    }
    line(s);
  } else if (subtype == 2) {
    std::string_view exported, internal;
    std::string s = cat(head, " (export definition)");
    if (!body.take_u8(flags) || !body.take_name(exported) || !body.take_name(internal)) return line(cat(s, cut));
    s += cat(": ", quoted(exported));
    if (!internal.empty()) s += cat(", internal ", quoted(internal));
    if (flags & 0x80) {
      uint16_t ordinal;
      if (!body.take_le16(ordinal)) return line(cat(s, cut));
      s += format(", ordinal %u", ordinal);
    }
    if (flags & 0x40) s += ", resident name";
    if (flags & 0x20) s += ", no data";
    s += format(", %u parameter words", flags & 0x1F);
    line(s);
  } else {
    return line(cat(head, format(", subtype 0x%02X: ", subtype), quoted(rest_of(body))));
  }
  if (!body.done()) line(cat("  then ", quoted(rest_of(body))));
}

// Classes 0xA8 and 0xA9: pairs of external indexes, an external and the
// one that stands in for it when nothing defines it.
void Printer::coment_pairs(RecordCursor body, const std::string& head) {
  line(head);
  while (!body.done()) {
    uint16_t weak, fallback;
    if (!body.take_index(weak) || !body.take_index(fallback))
      return line("  (the comment ends inside a pair of external indexes)");
    line(cat("  ", name_ref(t_.external(weak), "external", weak), ", default ",
             name_ref(t_.external(fallback), "external", fallback)));
  }
}

// Class 0xE9: the files the module was made from, each a packed time and
// date word (2-second steps, years from 1980) and a counted name; an entry
// of zeros ends the list.
void Printer::coment_dependencies(RecordCursor body, const std::string& head) {
  line(head);
  while (!body.done()) {
    uint16_t time, date;
    std::string_view name;
    if (!body.take_le16(time) || !body.take_le16(date) || !body.take_name(name))
      return line("  (the comment ends inside a dependency)");
    if (name.empty() && time == 0 && date == 0) {
      line("  end of the dependency list");
      continue;
    }
    line(cat("  ", quoted(name),
             format(" %04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9), date >> 5 & 15u, date & 31u, time >> 11,
                    time >> 5 & 63u, (time & 31u) * 2)));
  }
}

void Printer::lnames(RecordCursor body) {
  while (!body.done()) {
    std::string_view name;
    if (!body.take_name(name)) return;
    line(format("%zu %s", next_index_++, quoted(name).c_str()));
  }
}

void Printer::segdef(RecordCursor body, bool wide) {
  uint8_t a;
  uint32_t length;
  uint16_t name_index, class_index = 0, overlay_index = 0;
  if (!body.take_u8(a)) return;
  uint8_t align = a >> 5;
  if (align == 0 && !body.skip(3)) return;
  if (!body.take_offset(wide, length) || !body.take_index(name_index)) return;
  bool has_class = body.take_index(class_index);
  if (has_class) body.take_index(overlay_index);
  std::string s = format("segment %zu: name %s", next_index_++, name_ref(t_.name(name_index), "name", name_index).c_str());
  if (has_class) s += ", class " + name_ref(t_.name(class_index), "name", class_index);
  line(s);
  line(format("align %s, combine %s (%u), %s%s, length 0x%X", kAlignNames[align], kCombineNames[(a >> 2) & 7],
              (a >> 2) & 7, (a & 1) ? "use32" : "use16", (a & 2) ? ", big" : "", length));
}

void Printer::grpdef(RecordCursor body) {
  uint16_t name_index;
  if (!body.take_index(name_index)) return;
  std::string s = format("group %zu: name %s, segments", next_index_++,
                         name_ref(t_.name(name_index), "name", name_index).c_str());
  while (!body.done()) {
    uint8_t descriptor;
    uint16_t index;
    if (!body.take_u8(descriptor) || !body.take_index(index)) break;
    const SegmentEntry* seg = t_.segment(index);
    s += " " + (seg ? quoted(seg->name) : format("<no such segment %u>", index));
  }
  line(s);
}

void Printer::extdef(RecordCursor body) {
  while (!body.done()) {
    std::string_view name;
    uint16_t type_index;
    if (!body.take_name(name) || !body.take_index(type_index)) return;
    line(format("%zu %s", next_index_++, quoted(name).c_str()));
  }
}

// COMDEF and LCOMDEF: the communal names with the external indexes they
// take; the walk stops where pass 1 refused the record.
void Printer::comdef(RecordCursor body) {
  while (!body.done()) {
    Communal c = take_communal(body);
    if (c.fault != Communal::kNone) return;
    std::string s = cat(format("%zu ", next_index_++), quoted(c.name));
    if (c.data_type == 0x61)
      s += format(", far, %u elements of %u bytes", c.count, c.size);
    else
      s += format(", near, %u bytes", c.size);
    if (c.type_index) s += format(", type index %u", c.type_index);
    line(s);
  }
}

void Printer::alias(RecordCursor body) {
  while (!body.done()) {
    std::string_view name, substitute;
    if (!body.take_name(name) || !body.take_name(substitute))
      return line("(the record ends inside an alias)");
    line(cat(quoted(name), " -> ", quoted(substitute)));
  }
}

// LINNUM: a base group and segment, then line numbers with their offsets
// in that segment. The linker does not read them.
void Printer::linnum(RecordCursor body, bool wide) {
  uint16_t group_index, segment_index;
  if (!body.take_index(group_index) || !body.take_index(segment_index))
    return line("(the record ends before its base group and segment)");
  const SegmentEntry* seg = t_.segment(segment_index);
  std::string base = cat("segment ", name_ref(seg ? &seg->name : nullptr, "segment", segment_index));
  if (group_index) base += cat(", group ", name_ref(t_.group(group_index), "group", group_index));
  line(base);
  while (!body.done()) {
    uint16_t number;
    uint32_t offset;
    if (!body.take_le16(number) || !body.take_offset(wide, offset))
      return line("  (the record ends inside a line number)");
    line(format("  line %u at 0x%08X", number, offset));
  }
}

// TYPDEF and RHEADR: read by no part of the linker; their bytes are
// shown with -x.
void Printer::unread(RecordCursor body) {
  line(format("%zu bytes (not read by the linker)", body.left()));
  if (o_.hex) hex_lines(body.here(), body.left(), "  ");
}

void Printer::pubdef(RecordCursor body, bool wide) {
  uint16_t group_index, segment_index, frame = 0;
  if (!body.take_index(group_index) || !body.take_index(segment_index)) return;
  if (segment_index == 0 && !body.take_le16(frame)) return;
  std::string base = segment_index == 0 ? format("absolute, frame 0x%04X", frame)
                                        : "segment " + name_ref(t_.segment(segment_index) ? &t_.segment(segment_index)->name
                                                                                         : nullptr,
                                                                "segment", segment_index);
  if (group_index) base += ", group " + name_ref(t_.group(group_index), "group", group_index);
  line(base);
  while (!body.done()) {
    std::string_view name;
    uint32_t offset;
    uint16_t type_index;
    if (*body.here() == 0 || !body.take_name(name) || !body.take_offset(wide, offset) || !body.take_index(type_index))
      return;
    line(format("  %s 0x%08X", quoted(name).c_str(), offset));
  }
}

void Printer::data_record(const Record& r, RecordCursor body, bool wide) {
  const bool iterated = (r.type & 0xFE) == 0xA2;
  const char* kind = iterated ? "LIDATA" : "LEDATA";
  open_.open = false;
  open_.refused = true;
  uint16_t index;
  uint32_t offset;
  if (!body.take_index(index) || !body.take_offset(wide, offset))
    return problem(format("the %s record ends before its fields (message 151)", kind));
  const SegmentEntry* seg = t_.segment(index);
  size_t length = body.left();
  line(format("segment %s, offset 0x%08X, %zu bytes", name_ref(seg ? &seg->name : nullptr, "segment", index).c_str(),
              offset, length));
  if (!seg) return problem(format("invalid segment index %u (message 150)", index));
  uint8_t repeat_size = r.type == 0xA3 ? 4 : 2;
  uint64_t image_length = length;
  if (iterated) {
    switch (check_iterated(body.here(), length, repeat_size, image_length)) {
      case IteratedShape::Sound: break;
      case IteratedShape::TooDeep: problem("iterated data nested deeper than 17 levels (message 175)"); break;
      case IteratedShape::PastEnd: problem("iterated data runs past the end of its record (message 176)"); break;
    }
    lidata_blocks(body.here(), length, repeat_size);
    if (!problems_.empty()) return;
    line(format("expands to %llu bytes", static_cast<unsigned long long>(image_length)));
  } else if (o_.hex) {
    hex_lines(body.here(), length, "  ");
  }
  if (uint64_t{offset} + image_length > seg->length)
    return problem(format("data at 0x%X, %llu bytes, passes the end of segment %s (0x%X bytes) (message 177)", offset,
                          static_cast<unsigned long long>(image_length), quoted(seg->name).c_str(), seg->length));
  open_ = {true, false, seg, iterated, repeat_size, body.here(), length};
}

// The blocks of iterated data as a tree; the walk stops at the first block
// that is not sound (the record is reported as such).
void Printer::lidata_blocks(const uint8_t* data, size_t length, uint8_t repeat_size) {
  size_t p = 0;
  while (p < length)
    if (!lidata_block(data, length, p, 1, repeat_size)) return;
}

bool Printer::lidata_block(const uint8_t* data, size_t length, size_t& p, int depth, uint8_t repeat_size) {
  if (depth > kIteratedDepth || length - p < static_cast<size_t>(repeat_size) + 2) return false;
  std::string indent(2u * static_cast<unsigned>(depth), ' ');
  uint32_t repeat = repeat_size == 4 ? load_le32(data + p) : load_le16(data + p);
  uint16_t blocks = load_le16(data + p + repeat_size);
  p += repeat_size + 2u;
  if (blocks == 0) {
    if (length - p < 1 || length - p - 1 < data[p]) return false;
    size_t n = data[p++];
    line(format("%srepeat %u: %zu bytes", indent.c_str(), repeat, n));
    if (o_.hex) hex_lines(data + p, n, (indent + "  ").c_str());
    p += n;
    return true;
  }
  line(format("%srepeat %u: %u blocks", indent.c_str(), repeat, blocks));
  for (uint16_t i = 0; i < blocks; ++i)
    if (!lidata_block(data, length, p, depth + 1, repeat_size)) return false;
  return true;
}

// THREAD: 0 D x m m m n n   D 1: frame thread; m: method; n: thread. Listed,
// and kept when the record is checked; false when the record ends inside it.
bool Printer::thread(RecordCursor& body, bool checked) {
  uint8_t first = *body.here();
  body.skip(1);
  bool frame = (first & 0x40) != 0;
  uint8_t method = first >> 2 & 7;
  uint16_t index = 0;
  if (!(frame && method >= 4) && !body.take_index(index)) {
    if (checked) problem("the FIXUPP record ends inside a thread (message 151)");
    return false;
  }
  bool found = true;
  std::string what = frame ? (method < 4 ? datum(method, index, found) : "") : datum(method & 3, index, found);
  line(format("thread %s %u: %s %s", frame ? "frame" : "target", first & 3,
              frame ? kFrameMethods[method] : kTargetMethods[method & 3], what.c_str()));
  if (checked) {
    Thread& t = (frame ? frame_threads_ : target_threads_)[first & 3];
    t = {true, method, index};
  }
  return true;
}

// The fixup's line: its place and kind, the threads it takes, its target and
// frame and its displacement. The frame and target, by thread or by method
// and datum, are left in `ft` for the refusals.
std::string Printer::fixup_line(const FixupFields& f, FrameAndTarget& ft) {
  const FixupHead& h = f.head;
  std::string s = format("fixup at 0x%03X: %s, location %u (%s)", h.data_offset,
                         h.seg_relative ? "segment-relative" : "self-relative", h.location,
                         location_name(h.location));
  ft.frame_method = h.frame;
  ft.target_method = h.target;
  ft.frame_datum = f.frame_datum;
  ft.target_datum = f.target_datum;
  if (h.frame_by_thread) {
    if (h.frame > 3) {
      ft.bad = format("frame thread %u: there are threads 0 to 3 only (message 172)", h.frame);
    } else {
      const Thread& t = frame_threads_[h.frame];
      ft.frame_method = t.method;
      ft.frame_datum = t.method < 4 ? t.index : 0;
      s += format(", frame thread %u", h.frame);
    }
  }
  if (h.target_by_thread) {
    const Thread& t = target_threads_[h.target];
    ft.target_method = t.method & 3;
    ft.target_datum = t.index;
    s += format(", target thread %u", h.target);
  }
  std::string target = datum(ft.target_method, ft.target_datum, ft.target_found);
  s += format(", target %s %s", kTargetMethods[ft.target_method], target.c_str());
  if (ft.bad.empty()) {
    std::string frame = datum(ft.frame_method, ft.frame_datum, ft.frame_found);
    s += format(", frame %s%s%s", kFrameMethods[ft.frame_method], frame.empty() ? "" : " ", frame.c_str());
  }
  if (!h.no_displacement) s += format(", displacement 0x%X", f.displacement);
  return s;
}

// The refusals pass 2 makes without knowing where symbols end up, in its
// order; true when the fixup is refused, which ends the record.
bool Printer::fixup_refused(const FixupHead& h, const FrameAndTarget& ft) {
  auto table_of = [](uint8_t method) { return method == 0 ? "segment" : method == 1 ? "group" : "external"; };
  if (!open_.open) {
    if (!open_.refused) problem("a FIXUPP record before any data record (message 170)");
    return true;
  }
  if (!ft.bad.empty()) return refuse(ft.bad);
  if (!ft.target_found)
    return refuse(format("invalid %s index %u (message 150)", table_of(ft.target_method), ft.target_datum));
  if (ft.target_method == 3) return refuse("target method 3 (message 55)");
  if (!ft.frame_found)
    return refuse(format("invalid %s index %u (message 150)", table_of(ft.frame_method), ft.frame_datum));
  if (ft.frame_method == 3 || ft.frame_method > 5)
    return refuse(format("frame method %u (message 12)", ft.frame_method));
  // Iterated data takes only an absolute fixup to an absolute value, which
  // only an external can be.
  if (open_.iterated && (!h.seg_relative || ft.target_method != 2))
    return refuse("a fixup into iterated data that every copy cannot share (message 173)");
  uint8_t size = field_size(h.location, h.seg_relative);
  if (size == 0) return refuse(format("location code %u (message %d)", h.location, h.seg_relative ? 56 : 15));
  if (h.data_offset + size > open_.length)
    return refuse(format("the field at 0x%X (%u bytes) passes the end of the %zu data bytes (message 171)",
                         h.data_offset, size, open_.length));
  if (open_.iterated && !iterated_content_holds(open_.data, open_.length, open_.repeat_size, h.data_offset, size))
    return refuse(format("the field at 0x%X (%u bytes) touches the counts of the iterated data (message 174)",
                         h.data_offset, size));
  return false;
}

void Printer::fixupp(RecordCursor body, bool wide) {
  // The linker applies no fixups to debug segments and reads none of their
  // threads; their FIXUPP records are only listed.
  const bool checked = !(open_.open && open_.segment->debug);
  if (!checked) line("(fixups of a debug segment: not applied)");
  while (!body.done()) {
    if (!(*body.here() & 0x80)) {
      if (!thread(body, checked)) return;
      continue;
    }
    FixupFields f;
    if (!read_fixup_fields(body, wide, f)) {
      if (checked) problem("the FIXUPP record ends inside a fixup (message 151)");
      return;
    }
    FrameAndTarget ft;
    line(fixup_line(f, ft));
    if (checked && fixup_refused(f.head, ft)) return;
  }
}

void Printer::modend(RecordCursor body) {
  uint8_t type = 0;
  if (!body.take_u8(type)) return line("(no module type)");
  line(format("module type 0x%02X%s%s", type, (type & 0x80) ? ", main module" : "",
              (type & 0x40) ? ", start address (not used: warning 67)" : ""));
}

void Printer::record(const Record& r) {
  problems_.clear();
  current_ = DumpedRecord{};
  current_.offset = o_.base + r.offset;
  current_.type = r.type;
  current_.name = type_name(r.type);
  current_.length = r.length;
  current_.checksum = r.checksum == 0 ? "none" : r.checksum_ok ? "ok" : "wrong";
  std::string type = current_.name.empty() ? format("type 0x%02X", r.type) : current_.name;
  const char* checksum = r.checksum == 0 ? "no checksum" : r.checksum_ok ? "checksum ok" : "checksum wrong";
  out += format("%06X  %-9s length %-5u %s\n", o_.base + r.offset, type.c_str(), r.length, checksum);
  RecordCursor body(r.body, r.body_length);
  auto wide = t_.wide.find(r.number);
  bool wide_pass1 = wide != t_.wide.end() && wide->second;
  auto first = t_.first_index.find(r.number);
  next_index_ = first == t_.first_index.end() ? 0 : first->second;
  bool wide_pass2 = omf_record_is_wide(omf_record_type(r.type), t_.is_386);
  switch (r.type) {
    case 0x80: case 0x82: theadr(body); break;
    case 0x88: coment(body); break;
    case 0x8A: case 0x8B: modend(body); break;
    case 0x8C: case 0xB4: case 0xB5: extdef(body); break;
    case 0x90: case 0x91: case 0xB6: case 0xB7: pubdef(body, wide_pass1); break;
    case 0x96: lnames(body); break;
    case 0x98: case 0x99: segdef(body, wide_pass1); break;
    case 0x9A: grpdef(body); break;
    case 0xB0: case 0xB8: comdef(body); break;
    case omf::ALIAS: alias(body); break;
    case 0x6E: case 0x8E: unread(body); break;
    // Line number offsets: 4 bytes in LINNUM32 and in a 386 module.
    case 0x94: case 0x95: linnum(body, r.type == 0x95 || t_.is_386); break;
    case 0x9C: case 0x9D: fixupp(body, wide_pass2); break;
    case 0xA0: case 0xA1: case 0xA2: case 0xA3: data_record(r, body, wide_pass2); break;
    default: break;
  }
  auto pass1 = t_.problems.find(r.number);
  if (pass1 != t_.problems.end()) problems_.insert(problems_.begin(), pass1->second.begin(), pass1->second.end());
  for (const std::string& p : problems_) {
    std::string mark = cat(format("malformed at %06X: ", o_.base + r.checksum_offset()), p);
    out += cat("        ", mark, "\n");
    problems.push_back(mark);
  }
  if (!problems_.empty()) ++malformed;
  if (o_.records) {
    current_.malformed = problems_;
    records.push_back(std::move(current_));
  }
}

}  // namespace

DumpResult dump_object(const uint8_t* data, size_t size, const std::string& file_name, const DumpOptions& options) {
  RecordList list = split_records(data, size);
  Tables tables;
  Pass1(tables).run(list);
  Printer printer(tables, options);
  if (options.title) printer.out = format("%s: object file, %zu bytes\n", file_name.c_str(), size);
  if (size == 0) {
    // The linker refuses an empty object file before reading any record.
    const std::string mark = "malformed: the file is empty (message 135)";
    printer.out += cat(mark, "\n");
    return {printer.out, 1, {}, {mark}};
  }
  for (const Record& r : list.records) printer.record(r);
  DumpResult result{std::move(printer.out), printer.malformed, std::move(printer.records), std::move(printer.problems)};
  if (!list.ended) {
    std::string mark = cat(format("malformed at %06X: ", options.base + list.stop_offset), list.stop);
    result.text += mark + "\n";
    result.problems.push_back(std::move(mark));
    ++result.malformed;
  } else if (list.after > 0) {
    result.text += format("%zu bytes after MODEND (not read)\n", list.after);
  }
  if (result.malformed) result.text += format("%d malformed records\n", result.malformed);
  return result;
}

// Keys and conventions as krxdump's: snake_case keys, numbers as JSON
// numbers, names as byte strings, and the problems as the text's marks.
std::string dump_json(const DumpResult& r, const std::string& file_name, size_t size, bool library) {
  Json j;
  j.open(nullptr, '{');
  j.str("file", file_name);
  j.num("file_size", size);
  j.str("kind", library ? "library" : "object");
  j.open("records", '[');
  for (const DumpedRecord& d : r.records) {
    j.open(nullptr, '{');
    if (library) j.str("member", d.member);
    j.num("offset", d.offset);
    j.num("type", d.type);
    j.str("name", d.name);
    j.num("length", d.length);
    j.str("checksum", d.checksum);
    j.open("fields", '[');
    for (const std::string& f : d.fields) j.str(nullptr, f);
    j.close(']');
    j.open("malformed", '[');
    for (const std::string& m : d.malformed) j.str(nullptr, m);
    j.close(']');
    j.close('}');
  }
  j.close(']');
  j.num("malformed_count", static_cast<uint64_t>(r.malformed));
  j.open("problems", '[');
  for (const std::string& p : r.problems) j.str(nullptr, p);
  j.close(']');
  j.close('}');
  return j.take();
}

}  // namespace doriduz::omf
