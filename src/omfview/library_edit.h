// The librarian's commands, in-process: krxlib's main reads the command
// line into a Request, and the tests call run_librarian with one.
//
//   create LIB FILE...     a new library of the objects' modules (and of every
//                          member of a library named among the FILEs)
//   list LIB               each member: name, page, offset, size, public names
//   add LIB FILE...        adds members; a name already in the library is refused
//   replace LIB FILE...    adds members, each in the place of the one of its name
//   delete LIB MEMBER...   removes members
//   extract LIB MEMBER...  writes each member's bytes as MEMBER.OBJ (in `directory`)
//
// Members keep their order: a library's as it was, new ones behind it in
// the order given. A member's name is its THEADR name, compared without
// regard to case. The library is written whole with omflib::write_library,
// so the same members give the same bytes; every file is written under a
// temporary name beside its own and renamed over it only when complete.
// Nothing is written when any input is refused.
#pragma once

#include <string>
#include <vector>

namespace doriduz::librarian {

// Exit statuses.
constexpr int kDone = 0;
constexpr int kRefused = 1;    // a damaged library or object, a member refused or not found
constexpr int kUsage = 2;      // a bad command line
constexpr int kFileError = 3;  // a file could not be read or written

struct Request {
  std::string command;                // create, list, add, replace, delete, extract
  std::string library;
  std::vector<std::string> operands;  // files, or member names
  std::string directory;              // extract: where the members go; "" the current one
};

struct Outcome {
  int status = kDone;
  std::string out;  // what list prints
  std::string err;  // "krxlib: NAME: error: text" lines
};

Outcome run_librarian(const Request& request);

// The file name a member is extracted to: the last part of its name (after
// any '/', '\' or ':'), its extension replaced by ".OBJ"; bytes outside
// printable ASCII become '_', and a name that would be empty, "." or ".."
// becomes "MEMBER".
std::string extracted_file_name(const std::string& member_name);

}  // namespace doriduz::librarian
