// Finding a file along the PATH entries of the definition file. An entry is
// put immediately in front of the name (it carries its own trailing slash,
// backslash or colon); an empty entry stands for the current directory.
#include "common/files.h"
#include "deffile/deffile.h"

namespace doriduz {

int has_directory_part(const std::string& name) {
  return name.find_first_of(":/\\") != std::string::npos ? 1 : 0;
}

int open_on_search_path(const std::string& name, std::string& search_path, bool want_directory, int& handle,
                        FileStamp* stamp, const std::string* stop_at) {
  auto stops = [stop_at](const std::string& path) { return stop_at && same_folder_entry(path, *stop_at); };
  if (search_path.empty() || has_directory_part(name)) {
    int r = stops(name) ? 2 : open_for_reading(name, handle, stamp);
    if (r != 1 && want_directory) search_path.clear();
    return r;
  }
  size_t start = 0;
  while (start < search_path.size()) {
    size_t end = search_path.find(';', start);
    if (end == std::string::npos) end = search_path.size();
    std::string entry = search_path.substr(start, end - start);
    int r = stops(entry + name) ? 2 : open_for_reading(entry + name, handle, stamp);
    if (r != 1) {
      if (want_directory) search_path = entry;
      return r;
    }
    start = end + 1;
  }
  return 1;
}

}  // namespace doriduz
