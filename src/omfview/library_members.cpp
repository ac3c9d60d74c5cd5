// Object modules and library members read for the librarian and omfdump:
// one walk over a module's records with the linker's record front end, and
// the walk over a library's pages from member to member.
#include "omfview/library_members.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "common/format.h"
#include "objread/omf_record.h"

namespace doriduz::librarian {

namespace {

unsigned long long at(uint64_t base, uint32_t offset) { return static_cast<unsigned long long>(base + offset); }

// The names of a PUBDEF record: base group and segment (and a frame for
// absolute publics), then name, offset and type index for each public.
std::string read_publics(RecordCursor body, bool wide, std::vector<std::string>& publics) {
  // The walk stops at the first fault, and the names taken before it stay in `publics`. The text
  // returned has no subject, because read_module puts "the PUBDEF record at ..." in front of it.
  uint16_t group = 0, segment = 0, frame = 0;
  // The frame word is there only when the segment index is 0, so reading it in other cases would
  // shift every name behind it.
  if (!body.take_index(group) || !body.take_index(segment) || (segment == 0 && !body.take_le16(frame)))
    return "ends before its base group and segment";
  while (!body.done()) {
    std::string_view name;
    uint32_t offset = 0;
    uint16_t type_index = 0;
    if (!body.take_name(name) || !body.take_offset(wide, offset) || !body.take_index(type_index))
      return "ends inside a public";
    if (name.empty()) return "holds a public without a name";
    publics.emplace_back(name);
  }
  return "";
}

// Where the walk over a module's records stopped before MODEND.
std::string walk_fault(const OmfRecordReader& reader, const uint8_t* data, uint64_t base, const char* end_name) {
  // The reader's offset is that of the record it could not pass. Only the two cases for a damaged
  // record look at `data` there; the default may be at the end of the bytes and must not.
  const uint32_t offset = reader.offset();
  switch (reader.fault()) {
    case OmfRecordFault::ZeroLength:
      return format("the record of type 0x%02X at 0x%llX has the length 0", data[offset], at(base, offset));
    case OmfRecordFault::BodyPastEnd:
      return format("the record of type 0x%02X at 0x%llX (length %u) runs past the end of %s", data[offset],
                    at(base, offset), load_le16(data + offset + 1), end_name);
    default:
      return format("%s ends at 0x%llX, before the module's MODEND record", end_name, at(base, offset));
  }
}

}  // namespace

std::string read_module(const uint8_t* data, size_t size, uint64_t base, const char* end_name, Member& member,
                        size_t& length) {
  // Starts from an empty member. On a failure `length` is not set and `bytes` stays empty, though
  // the name and some publics may already be filled in.
  member = Member{};
  if (size == 0 || (data[0] != omf::THEADR && data[0] != omf::LHEADR))
    return size == 0 ? format("no module at 0x%llX: %s ends there", at(base, 0), end_name)
                     : format("the module at 0x%llX starts with a record of type 0x%02X, not THEADR", at(base, 0),
                              data[0]);
  OmfRecordReader reader(data, size);
  OmfRecord r;
  // The 32-bit rule as pass 1 learns it: an "80386" comment right after the
  // header record (before any 32-bit record or use32 segment) makes the
  // fields of every later record 32-bit.
  bool comment_may_follow = true, is_386 = false;
  bool first = true;
  while (reader.next(r)) {
    RecordCursor body(r.body, r.header.body_length());
    if (first) {
      std::string_view name;
      if (!body.take_name(name))
        return format("the header record at 0x%llX ends inside its name", at(base, r.offset));
      member.name = std::string(name);
      first = false;
      // The header record never reaches the switch. A second THEADR further on does, and is passed
      // over by the default case.
      continue;
    }
    if (omf_type_is_wide(r.known)) comment_may_follow = false;
    const bool wide = omf_record_is_wide(r.known, is_386);
    switch (r.header.type) {
      case omf::COMENT:
        // The two bytes skipped are the comment's type and class. The length test keeps memcmp
        // inside the record, and text after "80386" does not spoil the match.
        if (comment_may_follow && body.skip(2) && body.left() >= 5 && memcmp(body.here(), "80386", 5) == 0) {
          is_386 = true;
          comment_may_follow = false;
        }
        break;
      case omf::SEGDEF:
      case omf::SEGDEF32:
        // Bit 0 of the attribute byte marks a use32 segment. An "80386" comment behind one comes
        // too late to set is_386.
        if (r.header.body_length() >= 1 && (r.body[0] & 1)) comment_may_follow = false;
        break;
      case omf::PUBDEF:
      case omf::PUBDEF32:
        // read_publics runs for every PUBDEF record, so later publics are still collected after a
        // damaged one, but only the first problem is kept.
        if (std::string why = read_publics(body, wide, member.publics); !why.empty() && member.problem.empty())
          member.problem = format("the PUBDEF record at 0x%llX ", at(base, r.offset)) + why;
        break;
      case omf::MODEND:
      case omf::MODEND32:
        length = r.next_offset();
        member.bytes.assign(reinterpret_cast<const char*>(data), length);
        return "";
      default: break;
    }
  }
  return walk_fault(reader, data, base, end_name);
}

std::string read_object(const uint8_t* data, size_t size, Member& member) {
  if (size == 0) return "the file is empty";
  size_t length = 0;
  // With base 0 the offsets in the messages are file offsets.
  if (std::string why = read_module(data, size, 0, "the file", member, length); !why.empty()) return why;
  // Zero padding is accepted. Once a nonzero byte is found, the message counts everything behind
  // MODEND, zeros included: size 100 and length 90 give 10 bytes.
  for (size_t i = length; i < size; ++i)
    if (data[i] != 0) return format("%zu bytes follow the MODEND record at 0x%zX: one module per object file", size - length, length);
  return member.problem;
}

LibraryLayout walk_library(const uint8_t* data, size_t size) {
  LibraryLayout layout;
  layout.header_fault = omflib::read_library_header(data, size, layout.header);
  // Without a usable page size there are no boundaries to step by, so the walk is not tried.
  // `fault` stays empty here, and only header_fault tells of the failure.
  if (layout.header_fault == omflib::LibraryFault::NotALibrary ||
      layout.header_fault == omflib::LibraryFault::BadPageSize)
    return layout;
  const uint32_t page = layout.header.page_size;
  // Taking the smaller value keeps each read below inside the file when the dictionary offset
  // points past its end.
  const uint64_t end = std::min<uint64_t>(layout.header.dictionary_offset, size);
  layout.members_end = end;
  const char* end_name = end < size ? "the members (the dictionary follows)" : "the file";
  uint64_t pos = page;  // the header fills the first page
  for (;;) {
    while (pos < end && data[pos] == 0) ++pos;  // zero bytes between members
    if (pos >= end) {
      layout.fault = format("no end record (0xF1) before %s", end < size ? "the dictionary" : "the end of the file");
      // `pos` can lie beyond `end` after rounding up to a page: with pages of 512 and `end` 1000,
      // a member ending at 990 moves it to 1024, and 1000 is reported.
      layout.fault_offset = static_cast<uint32_t>(std::min<uint64_t>(pos, end));
      return layout;
    }
    layout.fault_offset = static_cast<uint32_t>(pos);
    // Skipping zeros byte by byte can stop in mid-page: with pages of 16, a nonzero byte at 37
    // leaves 5 and is refused.
    if (pos % page != 0) {
      layout.fault = format("a record of type 0x%02X at 0x%llX, not on a page boundary (pages of %u bytes)", data[pos],
                            static_cast<unsigned long long>(pos), page);
      return layout;
    }
    if (data[pos] == omflib::kLibraryEnd) {
      layout.ended = true;
      layout.end_offset = static_cast<uint32_t>(pos);
      layout.fault_offset = 0;
      return layout;
    }
    Member member;
    size_t length = 0;
    std::string why = read_module(data + pos, end - pos, pos, end_name, member, length);
    if (!why.empty()) {
      layout.fault = format("member at page %llu: ", static_cast<unsigned long long>(pos / page)) + why;
      // Set only when a header record begins here. 0 can mean "none" because members start at the
      // second page or later.
      if (data[pos] == omf::THEADR || data[pos] == omf::LHEADR) layout.broken_member = static_cast<uint32_t>(pos);
      return layout;
    }
    member.offset = static_cast<uint32_t>(pos);
    // A member with a damaged PUBDEF record is still listed; library_problem reports it later.
    layout.members.push_back(std::move(member));
    // Rounds up to the next page, and an exact end stays put. With pages of 512, a member at 512
    // of 300 bytes gives 1323 / 512 * 512 = 1024, and one of 512 bytes gives 1024 too.
    pos = (pos + length + page - 1) / page * page;
  }
}

std::string library_problem(const LibraryLayout& layout, size_t size) {
  // Header faults come first, so a dictionary past the end hides any fault of the walk.
  switch (layout.header_fault) {
    case omflib::LibraryFault::None: break;
    case omflib::LibraryFault::NotALibrary: return "the library header record ends before its fields";
    case omflib::LibraryFault::BadPageSize:
      return "the library header gives a page size that is not a power of two from 16 to 32768";
    case omflib::LibraryFault::DictionaryPastEnd:
      if (layout.header.dictionary_blocks == 0) return "the library header gives a dictionary of no blocks";
      return format("the dictionary (%u blocks at 0x%X) runs past the end of the file (%zu bytes)",
                    layout.header.dictionary_blocks, layout.header.dictionary_offset, size);
  }
  if (!layout.fault.empty()) return layout.fault;
  for (const Member& m : layout.members)
    if (!m.problem.empty()) return "member " + printable(m.name) + ": " + m.problem;
  return "";
}

bool same_member_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Folding by hand keeps the result free of the locale; bytes above 0x7F must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The folding must stay the same as in same_member_name, or names equal there would get different
// keys.
std::string member_name_key(const std::string& name) {
  std::string key = name;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::string printable(const std::string& name) {
  std::string out;
  // Taken as unsigned, so that bytes from 0x80 up print as two hex digits and not as a
  // sign-extended value. The backslash becomes \x5C, which keeps it apart from the escapes.
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7F && c != '\\')
      out += static_cast<char>(c);
    else
      out += format("\\x%02X", c);
  }
  return out;
}

}  // namespace doriduz::librarian
