// The library search. After pass 1 has read the INPUT modules, every global
// name that is referenced, not defined and not imported is looked up, in
// the order the modules referenced it, in the libraries' dictionaries
// (never by reading the members): the first library whose dictionary has it
// gives the member, which is appended to the modules and read by pass 1
// like an INPUT module; its own references join the names to look up. The
// libraries named by LIBRARY are read at the start; the default libraries
// that object files name in comments only once a name is found in none of
// them, in the order first named, so a link that needs none reads none.
//
// A library is read whole, once, and held for the run: both passes read its
// members from memory.
//
// Fields: settings.libraries and no_default_libraries (read), the module
// list (members appended), library_search (libraries, linked members).
#include <unistd.h>

#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "common/files.h"
#include "common/format.h"
#include "deffile/deffile.h"
#include "objread/objread.h"
#include "objread/omf_record.h"

namespace doriduz {

namespace {

// Larger than any library a module needs, small enough to hold in memory.
constexpr uint64_t kMaxLibrarySize = 1ull << 30;
// Module numbers are 16 bits wide (see the INPUT list).
constexpr size_t kMaxModules = 65536;

int refuse_library(ObjectState& st, const std::string& name, const std::string& reason) {
  report_message(st, Severity::Error, 161, kMsgLibraryDamaged, name, reason);
  return -1;
}

// A dictionary entry whose member, linked for it, does not define the name.
int refuse_undefining_member(ObjectState& st, const std::string& name, const Symbol& wanted, uint16_t page) {
  return refuse_library(st, name,
                        format("its dictionary names %s in the member at page %u, which does not define it",
                               wanted.name.c_str(), static_cast<unsigned>(page)));
}

// The folders of the toolchain's own libraries: beside the linker in the
// build tree (krxrt/, or ../krxrt/ for a program of the tests), and
// lib/doriduz/ of the installation.
std::vector<std::string> toolchain_folders() {
  // /proc/self/exe is a link to the running program: its target is the
  // program's own path.
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  const std::string self(buffer, static_cast<size_t>(length));
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return {};
  std::string dir = self.substr(0, slash + 1);
  return {dir + "krxrt/", dir + "../krxrt/", dir + "../lib/doriduz/"};
}

// Opens a library through PATH as INPUT's objects are found, then in the
// toolchain's folders; 1 when it is nowhere (as open_on_search_path).
int open_library_file(const std::string& name, std::string& search_path, int& handle) {
  std::string path = search_path;
  int r = open_on_search_path(name, path, true, handle, nullptr);
  if (r != 1) {
    search_path = path;
    return r;
  }
  if (has_directory_part(name)) return 1;
  for (const std::string& folder : toolchain_folders()) {
    if (open_for_reading(folder + name, handle) == 0) {
      search_path = folder;
      return 0;
    }
  }
  return 1;
}

// Reads a library whole and checks its header; nullptr when it is not
// found (`missing`) or refused (reported).
LibraryFile* read_library(ObjectState& st, const std::string& name, const std::string& search_path, bool& missing) {
  missing = false;
  std::string folder = search_path;
  int handle = -1;
  if (open_library_file(name, folder, handle) != 0) {
    missing = true;
    return nullptr;
  }
  uint64_t size = 0;
  std::vector<uint8_t> bytes;
  bool read_failed = seek_file(handle, 0, SeekOrigin::End, size) != 0;
  if (!read_failed && size > kMaxLibrarySize) {
    close_file(handle);
    refuse_library(st, name, "it is larger than 1 GB");
    return nullptr;
  }
  if (!read_failed) {
    bytes.resize(static_cast<size_t>(size));
    size_t got = 0;
    read_failed = read_at(handle, 0, bytes.data(), bytes.size(), got) != 0 || got != bytes.size();
  }
  close_file(handle);
  if (read_failed) report_message(st, Severity::Fatal, 3, kMsgReadFailed, name, -1);

  omflib::LibraryHeader header;
  switch (omflib::read_library_header(bytes.data(), bytes.size(), header)) {
    case omflib::LibraryFault::None:
      break;
    case omflib::LibraryFault::NotALibrary:
      refuse_library(st, name, "it does not start with a library header record");
      return nullptr;
    case omflib::LibraryFault::BadPageSize:
      refuse_library(st, name, "its page size is not a power of two from 16 to 32768");
      return nullptr;
    case omflib::LibraryFault::DictionaryPastEnd:
      refuse_library(st, name, "its dictionary lies outside the file");
      return nullptr;
  }
  LibraryFile& library = st.library_search.libraries.emplace_back();
  library.file_name = name;
  library.search_path = folder;
  library.bytes = std::move(bytes);
  library.header = header;
  return &library;
}

class Search {
 public:
  explicit Search(ObjectState& st) : st_(st), imports_(st) {}

  int run();

 private:
  void want_externals_of(const ObjectModule& m) {
    for (Symbol* s : m.externals)
      if (s->state == kSymbolReferenced && s->scope == 0) pending_.push_back(s);
  }
  // Looks one name up in the open libraries; -1 when linking failed.
  int look_up(Symbol* s);
  int link_member(LibraryFile& library, uint16_t page, Symbol* wanted);
  // Opens the next default library; false when there is none left.
  bool open_next_default();

  ObjectState& st_;
  ImportIndex imports_;
  std::vector<Symbol*> pending_;  // names to look up, in the order they were referenced
  size_t next_ = 0;
  std::vector<Symbol*> unfound_;  // in no open library
  size_t defaults_tried_ = 0;
  std::vector<std::string> missing_defaults_;
};

int Search::look_up(Symbol* s) {
  if (s->state != kSymbolReferenced || imports_.find(s->name)) return 0;
  if (s->roles & kSymbolWeak) return 0;  // a weak reference links no member; its default stands in
  for (LibraryFile& library : st_.library_search.libraries) {
    omflib::Dictionary dictionary(library.bytes.data() + library.header.dictionary_offset, library.header);
    uint16_t page = 0;
    switch (dictionary.find(s->name, page, /*exact_case=*/true)) {
      case omflib::Dictionary::Result::Found:
        return link_member(library, page, s);
      case omflib::Dictionary::Result::Absent:
        break;
      case omflib::Dictionary::Result::Damaged:
        return refuse_library(st_, library.file_name, "its dictionary has an entry that runs past its block");
    }
  }
  // An alias name in no library: its substitute may be in one.
  if (Symbol* substitute = make_alias_substitute(st_, *s)) pending_.push_back(substitute);
  unfound_.push_back(s);
  return 0;
}

int Search::link_member(LibraryFile& library, uint16_t page, Symbol* wanted) {
  const std::string& name = library.file_name;
  if (library.members.count(page)) {
    // Linked already, and still the name is not defined.
    return refuse_undefining_member(st_, name, *wanted, page);
  }
  const uint64_t offset = uint64_t{page} * library.header.page_size;
  const uint64_t end = library.header.dictionary_offset;
  if (offset < library.header.page_size || offset >= end)
    return refuse_library(st_, name, format("its dictionary names page %u for %s, outside the members",
                                            static_cast<unsigned>(page), wanted->name.c_str()));
  // The member: the records from its page to its MODEND, which must come
  // before the dictionary.
  const uint8_t* bytes = library.bytes.data() + offset;
  if (bytes[0] != omf::THEADR && bytes[0] != omf::LHEADR)
    return refuse_library(st_, name, format("no object module starts at page %u", static_cast<unsigned>(page)));
  OmfRecordReader reader(bytes, static_cast<size_t>(end - offset));
  OmfRecord record;
  uint32_t length = 0;
  while (reader.next(record)) {
    if (record.header.type == omf::MODEND || record.header.type == omf::MODEND32) {
      length = record.next_offset();
      break;
    }
  }
  if (length == 0)
    return refuse_library(st_, name,
                          format("the member at page %u does not end with a MODEND record before the dictionary",
                                 static_cast<unsigned>(page)));
  LinkSettings& s = st_.settings;
  if (s.module_store.size() >= kMaxModules) report_message(st_, Severity::Fatal, 28, kMsgTooManyInputFiles, name);

  ObjectModule& m = append_input_module(s, name, library.search_path);
  m.file_name = name;  // as the library is named, ".LIB" kept
  m.member_bytes = bytes;
  open_member(st_, m, length);
  library.members.emplace(page, &m);
  if (read_module_pass1(st_, m) != 0) return -1;
  if (wanted->state == kSymbolReferenced) return refuse_undefining_member(st_, name, *wanted, page);
  st_.library_search.linked.push_back({&library, &m, wanted->name});
  want_externals_of(m);
  return 0;
}

bool Search::open_next_default() {
  LibrarySearchState& ls = st_.library_search;
  while (defaults_tried_ < ls.default_libraries.size()) {
    const std::string& name = ls.default_libraries[defaults_tried_++];
    bool missing = false;
    if (read_library(st_, name, st_.settings.search_path, missing)) return true;
    if (!missing) return false;  // refused, reported
    missing_defaults_.push_back(name);
  }
  return false;
}

int Search::run() {
  for (const LinkSettings::LibraryName& library : st_.settings.libraries) {
    bool missing = false;
    if (!read_library(st_, library.file_name, library.search_path, missing)) {
      if (missing) report_message(st_, Severity::Fatal, 9, kMsgCantOpenFile, library.file_name, kOpenFailureError);
      return -1;
    }
  }
  for (const ObjectModule* m = st_.settings.input_modules; m; m = m->next) want_externals_of(*m);
  for (;;) {
    while (next_ < pending_.size())
      if (look_up(pending_[next_++]) != 0) return -1;
    // Names in none of the libraries so far: the next default library may
    // have them.
    bool wanted = false;
    for (Symbol* s : unfound_) wanted = wanted || (s->state == kSymbolReferenced);
    if (!wanted || st_.settings.no_default_libraries) break;
    const size_t errors = st_.run.error_count;
    if (!open_next_default()) {
      if (st_.run.error_count != errors) return -1;
      break;
    }
    pending_.swap(unfound_);
    unfound_.clear();
    next_ = 0;
  }
  // Names left unresolved will be reported: a default library that was not
  // found may be why.
  bool unresolved = false;
  // (A communal name gets its room, and a lazy external its default.)
  for (Symbol* s : unfound_)
    unresolved = unresolved || (s->state == kSymbolReferenced && !(s->roles & (kSymbolCommunal | kSymbolHasSubstitute)) &&
                                !imports_.find(s->name));
  if (unresolved)
    for (const std::string& name : missing_defaults_)
      report_message(st_, Severity::Warning, 0, kMsgDefaultLibraryNotFound, name);
  return 0;
}

}  // namespace

int search_libraries(ObjectState& st) {
  if (st.settings.libraries.empty() && st.library_search.default_libraries.empty()) return 0;
  Search search(st);
  return search.run();
}

}  // namespace doriduz
