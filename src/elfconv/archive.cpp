// Reading `ar` archives and joining converted members into an OMF library
// (see archive.h).
#include "elfconv/archive.h"

#include <cstring>
#include <new>
#include <set>

#include "omflib/library.h"

namespace doriduz::elfconv {

namespace {

// Walks ar archives held in memory and joins their converted members, along with single ELF
// objects, into one OMF library. read_archive copies no member bytes: it gives offsets and sizes
// into the caller's buffer, which convert_to_library passes on to convert_elf. The converted
// objects and their public names gather in one list, and omflib::write_library gets that list in a
// single call after the last input. Errors travel as text, and a result's ok turns true only as
// the last step.
constexpr char kMagic[] = "!<arch>\n";
constexpr char kThinMagic[] = "!<thin>\n";
constexpr size_t kMagicSize = 8;
constexpr size_t kHeaderSize = 60;
constexpr size_t kMaxModuleName = 255;

std::string_view trim_right(std::string_view s, char pad) {
  while (!s.empty() && (s.back() == pad || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// A decimal field of a member header: digits, then blanks only. False for
// an empty field or any other character.
bool decimal_field(std::string_view field, uint64_t& value) {
  // Only the end is trimmed: "12  " gives 12, while " 12" fails at its leading blank.
  field = trim_right(field, ' ');
  if (field.empty()) return false;
  value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');  // at most 10 digits: no overflow
  }
  return true;
}

// For message text only; the module name keeps the member's own bytes.
std::string printable(std::string_view s) {
  std::string out;
  for (char c : s) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return out;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Without a slash, npos + 1 wraps to 0 and the whole path is kept.
std::string base_name(std::string_view path) { return std::string(path.substr(path.find_last_of('/') + 1)); }

}  // namespace

bool looks_like_archive(const uint8_t* data, size_t size) {
  return size >= kMagicSize &&
         (std::memcmp(data, kMagic, kMagicSize) == 0 || std::memcmp(data, kThinMagic, kMagicSize) == 0);
}

// After a failure, members may still hold the entries read before the damage.
bool read_archive(const uint8_t* data, size_t size, std::vector<ArchiveMember>& members, std::string& error) {
  members.clear();
  // Tested before the full magic so that a thin archive gets its own advice, not "not an ar
  // archive".
  if (size >= kMagicSize && std::memcmp(data, kThinMagic, kMagicSize) == 0) {
    error = "a thin archive, which only names its members' files: make a full one with ar without T";
    return false;
  }
  if (size < kMagicSize || std::memcmp(data, kMagic, kMagicSize) != 0) {
    error = "not an ar archive";
    return false;
  }
  std::string_view long_names;  // the "//" member
  bool have_long_names = false;
  size_t pos = kMagicSize;
  while (pos < size) {
    // A fixed copy for the messages, since pos has moved past the header, and often the body, when
    // the later checks fail.
    const size_t header_at = pos;
    auto damaged = [&](const std::string& what) {
      error = "damaged archive: the member header at offset " + std::to_string(header_at) + " " + what;
      return false;
    };
    if (size - pos < kHeaderSize) {
      if (size - pos == 1 && data[pos] == '\n') break;  // the last member's padding
      return damaged("is cut off by the end of the file");
    }
    const char* h = reinterpret_cast<const char*>(data + pos);
    if (h[58] != '`' || h[59] != '\n') return damaged("does not end in the two bytes ` and line feed");
    uint64_t length = 0;
    if (!decimal_field(std::string_view(h + 48, 10), length)) return damaged("has a size that is not a decimal number");
    pos += kHeaderSize;
    // Comparing with the bytes left, not adding length to pos, cannot overflow, and it makes the
    // cast to size_t below lossless.
    if (length > size - pos)
      return damaged("gives a size of " + std::to_string(length) + " bytes, past the end of the file");
    const std::string_view raw = trim_right(std::string_view(h, 16), ' ');
    size_t body = pos;
    size_t body_size = static_cast<size_t>(length);
    pos += body_size;
    // A 5-byte body at offset 68 ends at 73, so the next header is at 74. If the file ends without
    // the padding byte, pos becomes size + 1, which is why the loop tests pos < size.
    if (pos & 1) ++pos;  // members start on even offsets

    if (raw == "/" || raw == "/SYM64/" || raw == "__.SYMDEF" || raw == "__.SYMDEF SORTED" ||
        raw == "__.SYMDEF/" || raw == "__.SYMDEF SORTED/") {
      continue;  // the symbol table
    }
    if (raw == "//") {
      // The walk is a single pass, so this table has to come before the members that refer to it.
      if (have_long_names) return damaged("starts a second table of long names");
      long_names = std::string_view(reinterpret_cast<const char*>(data + body), body_size);
      have_long_names = true;
      continue;
    }
    std::string name;
    if (raw.size() > 1 && raw[0] == '/' && raw[1] >= '0' && raw[1] <= '9') {
      uint64_t at = 0;
      if (!decimal_field(raw.substr(1), at)) return damaged("refers to a long name by a number that is not decimal");
      if (!have_long_names) return damaged("refers to a long name, but the archive has no table of long names");
      if (at >= long_names.size()) return damaged("refers to a long name past the end of the table of long names");
      // With the table "long_name_one.o/\nother.o/\n", "/0" gives "long_name_one.o" and "/17"
      // gives "other.o".
      std::string_view rest = long_names.substr(static_cast<size_t>(at));
      const size_t end = rest.find('\n');
      if (end == std::string_view::npos) return damaged("refers to a long name that does not end in the table");
      rest = rest.substr(0, end);
      if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
      name = rest;
    } else if (raw.size() > 3 && raw.substr(0, 3) == "#1/") {
      uint64_t n = 0;
      if (!decimal_field(raw.substr(3), n)) return damaged("gives a name length that is not a decimal number");
      if (n > body_size) return damaged("gives a name longer than its member");
      name = trim_right(std::string_view(reinterpret_cast<const char*>(data + body), static_cast<size_t>(n)), '\0');
      // The name counts as part of the member's size: with "#1/20" and a size of 100, the object
      // starts 20 bytes later and has 80 bytes. The check of n against body_size keeps the
      // subtraction from wrapping.
      body += static_cast<size_t>(n);
      body_size -= static_cast<size_t>(n);
    } else {
      std::string_view n = raw;
      if (!n.empty() && n.back() == '/') n.remove_suffix(1);
      name = n;
    }
    if (name.empty()) return damaged("names no member");
    members.push_back({std::move(name), body, body_size});
  }
  return true;
}

std::string default_library_name(std::string_view input_path) {
  std::string name = default_output_name(input_path);  // upper-cased base name + ".OBJ"
  // default_output_name ends every name in ".OBJ", so there are always four characters to cut.
  return name.substr(0, name.size() - 4) + ".LIB";
}

LibraryConversion convert_to_library(const std::vector<LibraryInput>& inputs) {
  LibraryConversion result;
  // Keeps the messages gathered so far, puts the error last and returns a copy of result, whose ok
  // is still false.
  auto fail = [&](const std::string& where, const std::string& text) {
    result.messages.push_back({where, {Severity::Error, text}});
    result.library.clear();
    return result;
  };
  try {
    std::vector<omflib::LibraryMember> members;
    std::set<std::string> taken;  // module names so far, upper-cased
    auto distinct = [&](std::string name) {
      name = name.substr(0, kMaxModuleName - 6);  // room for a "~NNNNN" suffix
      std::string candidate = name;
      // The insert both tests and reserves the upper-cased name, while the candidate keeps its
      // case: "a.o", "A.O", "a.o" become "a.o", "A.O~2", "a.o~3".
      for (unsigned n = 2; !taken.insert(upper(candidate)).second; ++n) candidate = name + "~" + std::to_string(n);
      return candidate;
    };
    auto add = [&](Conversion& c, const std::string& where) {
      for (Message& m : c.messages) result.messages.push_back({where, std::move(m)});
      members.push_back({std::string(c.object.begin(), c.object.end()), std::move(c.publics)});
    };
    for (const LibraryInput& in : inputs) {
      if (looks_like_archive(in.data, in.size)) {
        std::vector<ArchiveMember> list;
        std::string error;
        if (!read_archive(in.data, in.size, list, error)) return fail(in.path, error);
        for (const ArchiveMember& m : list) {
          const std::string where = in.path + "(" + printable(m.name) + ")";
          // The name is reserved before the conversion, so a member that is then refused still
          // uses it up. InputName stops a file symbol in the object from replacing this distinct
          // name.
          Conversion c = convert_elf(in.data + m.offset, m.size, distinct(m.name), ModuleName::InputName);
          if (!c.ok) {
            // A failed convert_elf puts its error last, so back() exists and is the reason; its
            // earlier notes are not passed on.
            result.messages.push_back({where, {Severity::Note, "left out: " + c.messages.back().text}});
            continue;
          }
          add(c, where);
        }
      } else {
        // convert_elf uses the name whole under InputName, so the directories are cut off here.
        Conversion c = convert_elf(in.data, in.size, distinct(base_name(in.path)), ModuleName::InputName);
        if (!c.ok) {
          for (Message& m : c.messages) result.messages.push_back({in.path, std::move(m)});
          result.library.clear();
          return result;
        }
        add(c, in.path);
      }
    }
    // Reached with no inputs, or when the archives were empty or had every member left out. Past
    // this check inputs cannot be empty, so front() below needs no test.
    if (members.empty()) return fail(inputs.empty() ? std::string() : inputs.front().path,
                                     "no object converted: there is nothing to put in a library");
    std::string error;
    if (!omflib::write_library(members, result.library, error)) return fail(inputs.front().path, error);
    result.members = members.size();
    result.ok = true;
  } catch (const std::bad_alloc&) {
    return fail(inputs.empty() ? std::string() : inputs.front().path, "out of memory");
  }
  return result;
}

}  // namespace doriduz::elfconv
