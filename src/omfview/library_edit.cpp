// The librarian's commands: read the library and the files named, change
// the list of members in memory, and write the library (or the extracted
// members) whole, under a temporary name renamed over the real one. The
// first input refused ends the command before anything is written.
#include "omfview/library_edit.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>

#include "common/files.h"
#include "common/format.h"
#include "common/output_files.h"
#include "common/regular_file.h"
#include "omflib/library.h"
#include "omfview/library_members.h"

namespace doriduz::librarian {

namespace {

// Libraries hold 32-bit offsets: nothing past 4 GB is read.
constexpr uint64_t kFileLimit = UINT32_MAX;

struct Library {
  std::vector<Member> members;
  bool case_sensitive = false;
  uint32_t page_size = 0;  // of the library read
};

// Records the first failure; every step returns false after it.
bool fail(Outcome& o, int status, const std::string& name, const std::string& text) {
  o.status = status;
  o.err += "krxlib: " + name + ": error: " + text + "\n";
  return false;
}

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

bool load(Outcome& o, const std::string& path, std::string& bytes) {
  const int e = read_regular_file(path, kFileLimit, bytes);
  if (e == 0) return true;
  const std::string why = e == kNotRegularFile ? "not a regular file"
                          : e == kFileTooLong  ? "longer than 4 GB"
                                               : strerror(e);
  return fail(o, kFileError, path, "cannot read the file: " + why);
}

// The members of a library file, walked from its first page.
bool read_members(Outcome& o, const std::string& path, const std::string& bytes, Library& library) {
  LibraryLayout layout = walk_library(bytes_of(bytes), bytes.size());
  if (std::string why = library_problem(layout, bytes.size()); !why.empty()) return fail(o, kRefused, path, why);
  library.members = std::move(layout.members);
  library.case_sensitive = layout.header.case_sensitive;
  library.page_size = layout.header.page_size;
  return true;
}

bool load_library(Outcome& o, const std::string& path, Library& library) {
  std::string bytes;
  if (!load(o, path, bytes)) return false;
  if (!omflib::looks_like_library(bytes_of(bytes), bytes.size()))
    return fail(o, kRefused, path, "not a library: it does not start with a library header record (0xF0)");
  return read_members(o, path, bytes, library);
}

// What a FILE operand gives: an object file's module, or every member of a
// library.
bool load_members(Outcome& o, const std::string& path, std::vector<Member>& members) {
  std::string bytes;
  if (!load(o, path, bytes)) return false;
  if (omflib::looks_like_library(bytes_of(bytes), bytes.size())) {
    Library library;
    if (!read_members(o, path, bytes, library)) return false;
    for (Member& m : library.members) members.push_back(std::move(m));
    return true;
  }
  Member member;
  if (std::string why = read_object(bytes_of(bytes), bytes.size(), member); !why.empty())
    return fail(o, kRefused, path, why);
  members.push_back(std::move(member));
  return true;
}

constexpr size_t kNone = SIZE_MAX;

size_t find_member(const Library& library, const std::string& name) {
  for (size_t i = 0; i < library.members.size(); ++i)
    if (same_member_name(library.members[i].name, name)) return i;
  return kNone;
}

// Writes `bytes` under a temporary name beside `path`, renamed over it
// when complete; on any failure the temporary file is removed and the file
// under `path` is left as it was.
bool write_whole(Outcome& o, const std::string& path, const std::string& bytes) {
  OutputFile file;
  if (begin_output(file, path) != 0) return fail(o, kFileError, path, std::string("cannot write the file: ") + strerror(errno));
  size_t written = 0;
  int error = write_at(file.fd, 0, bytes.data(), bytes.size(), written) != 0 ? errno : written != bytes.size() ? ENOSPC : 0;
  const int fd = file.fd;
  file.fd = -1;
  if (close_file(fd) != 0 && error == 0) error = errno;
  if (error == 0 && finish_output(file) != 0) error = errno;
  if (error != 0) {
    drop_temporary(file);
    return fail(o, kFileError, path, std::string("cannot write the file: ") + strerror(error));
  }
  return true;
}

bool write_library_file(Outcome& o, const std::string& path, const Library& library) {
  std::vector<omflib::LibraryMember> members;
  members.reserve(library.members.size());
  for (const Member& m : library.members) members.push_back({m.bytes, m.publics});
  std::string bytes, error;
  if (!omflib::write_library(members, bytes, error, library.case_sensitive)) return fail(o, kRefused, path, error);
  return write_whole(o, path, bytes);
}

// create, add and replace: the members of each file in turn.
bool take_files(Outcome& o, const Request& r, Library& library, bool replace) {
  // The members by name: one look-up each, however many members the
  // libraries among the files bring. A name held twice already (a library
  // of another librarian) stands for its first member, as in find_member.
  std::unordered_map<std::string, size_t> by_name;
  for (size_t i = 0; i < library.members.size(); ++i) by_name.emplace(member_name_key(library.members[i].name), i);
  for (const std::string& path : r.operands) {
    std::vector<Member> members;
    if (!load_members(o, path, members)) return false;
    for (Member& m : members) {
      const auto [place, added] = by_name.emplace(member_name_key(m.name), library.members.size());
      if (added) {
        library.members.push_back(std::move(m));
      } else if (replace) {
        library.members[place->second] = std::move(m);
      } else {
        return fail(o, kRefused, path,
                    "a member named " + printable(m.name) +
                        (r.command == "create" ? " is given twice" : " is already in " + r.library + " (replace replaces it)"));
      }
    }
  }
  return write_library_file(o, r.library, library);
}

// Every member named must be there.
bool find_all(Outcome& o, const Request& r, const Library& library, std::vector<size_t>& found) {
  for (const std::string& name : r.operands) {
    const size_t i = find_member(library, name);
    if (i == kNone) return fail(o, kRefused, r.library, "no member named " + printable(name));
    found.push_back(i);
  }
  return true;
}

bool remove_members(Outcome& o, const Request& r, Library& library) {
  std::vector<size_t> found;
  if (!find_all(o, r, library, found)) return false;
  std::vector<Member> kept;
  for (Member& m : library.members) {
    bool named = false;
    for (const std::string& name : r.operands) named = named || same_member_name(m.name, name);
    if (!named) kept.push_back(std::move(m));
  }
  library.members = std::move(kept);
  return write_library_file(o, r.library, library);
}

bool extract_members(Outcome& o, const Request& r, const Library& library) {
  std::vector<size_t> found;
  if (!find_all(o, r, library, found)) return false;
  // Each file once: a member named twice is written once, two members
  // whose names give the same file name are refused.
  std::map<std::string, size_t> files;
  for (size_t i : found) {
    std::string path = extracted_file_name(library.members[i].name);
    if (!r.directory.empty()) path = r.directory + (r.directory.back() == '/' ? "" : "/") + path;
    const auto [place, added] = files.emplace(path, i);
    if (!added && place->second != i)
      return fail(o, kRefused, path,
                  "members " + printable(library.members[place->second].name) + " and " +
                      printable(library.members[i].name) + " would both be written to this file");
  }
  for (const auto& [path, i] : files)
    if (!write_whole(o, path, library.members[i].bytes)) return false;
  return true;
}

void list_members(Outcome& o, const Request& r, const Library& library) {
  size_t publics = 0;
  for (const Member& m : library.members) publics += m.publics.size();
  o.out += r.library + ": " + std::to_string(library.members.size()) + " members, " + std::to_string(publics) +
           " publics, pages of " + std::to_string(library.page_size) + " bytes\n";
  for (const Member& m : library.members) {
    o.out += printable(m.name) +
             format("  page %u  offset 0x%X  %zu bytes\n", m.offset / library.page_size, m.offset, m.bytes.size());
    for (const std::string& name : m.publics) o.out += "  " + printable(name) + "\n";
  }
}

// The operands each command takes: files, member names, or none.
bool check_request(Outcome& o, const Request& r) {
  const std::string& c = r.command;
  const bool known = c == "create" || c == "list" || c == "add" || c == "replace" || c == "delete" || c == "extract";
  if (!known) return fail(o, kUsage, c.empty() ? "krxlib" : c, "unknown command (create, list, add, replace, delete, extract)");
  if (r.library.empty()) return fail(o, kUsage, c, "no library named");
  if (c == "list" && !r.operands.empty()) return fail(o, kUsage, c, "list takes the library only");
  if (c != "list" && r.operands.empty())
    return fail(o, kUsage, c, c == "delete" || c == "extract" ? "no member named" : "no file named");
  if (!r.directory.empty() && c != "extract") return fail(o, kUsage, c, "-d is for extract only");
  return true;
}

}  // namespace

Outcome run_librarian(const Request& r) {
  Outcome o;
  if (!check_request(o, r)) return o;
  Library library;
  if (r.command == "create") {
    take_files(o, r, library, false);
  } else if (!load_library(o, r.library, library)) {
    // the library could not be read
  } else if (r.command == "list") {
    list_members(o, r, library);
  } else if (r.command == "add" || r.command == "replace") {
    take_files(o, r, library, r.command == "replace");
  } else if (r.command == "delete") {
    remove_members(o, r, library);
  } else {
    extract_members(o, r, library);
  }
  return o;
}

std::string extracted_file_name(const std::string& member_name) {
  std::string base = member_name.substr(member_name.find_last_of("/\\:") == std::string::npos
                                            ? 0
                                            : member_name.find_last_of("/\\:") + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  for (char& c : base)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '_';
  if (base.empty() || base == "." || base == "..") base = "MEMBER";
  return base + ".OBJ";
}

}  // namespace doriduz::librarian
