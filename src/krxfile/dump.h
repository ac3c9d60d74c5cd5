// The dump of a module file as text (for people) and as one JSON object
// (for scripts); krxdump prints them, tests compare them.
#pragma once

#include <string>
#include <vector>

#include "krxfile/krxfile.h"

namespace doriduz::krx {

// Every part of the module by name; the reading problems last.
std::string dump_text(const Module& m, const std::string& file_name);

// The same as one JSON object on one line (keys listed in the README),
// with "problems" holding `problems` (the reading problems, or the full
// check when the caller ran it).
std::string dump_json(const Module& m, const std::string& file_name, const std::vector<Problem>& problems);

// A text shown in quotes: printable characters as they are, the rest as
// C escapes (\r, \n, \t, \", \\, \xNN).
std::string quoted(const std::string& s);

}  // namespace doriduz::krx
