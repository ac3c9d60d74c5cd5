// Output files under temporary names.
#include "common/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/files.h"

namespace doriduz {

std::string temporary_name(const std::string& name) {
  std::string path = resolve_folders(name);
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string suffix = ".tmp-" + std::to_string(static_cast<long>(getpid()));
  // A name that fits a folder entry keeps fitting with the dot and suffix;
  // one that does not fails as it would without them.
  if (base.size() <= NAME_MAX && 1 + base.size() + suffix.size() > NAME_MAX)
    base.resize(NAME_MAX - 1 - suffix.size());
  return folder + "." + base + suffix;
}

int begin_output(OutputFile& file, const std::string& name) {
  file.fd = -1;
  file.name = name;
  file.temp_path.clear();
  file.created = false;
  struct stat info;
  if (lstat(resolve_folders(name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return 1;
  }
  std::string temp = temporary_name(name);
  int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left by an earlier process of the same number that was killed: no
    // other living process writes a file of this name.
    ::unlink(temp.c_str());
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (fd < 0) return 1;
  file.fd = fd;
  file.temp_path = std::move(temp);
  file.created = true;
  return 0;
}

// No fsync before the rename: the rename alone keeps readers, killed links
// and failed links from ever seeing a part of the file; what a power loss
// leaves of a file just written is the file system's to say, and a build
// links again. (A flush to the disk would cost more than a whole link.)
int finish_output(OutputFile& file) {
  if (file.temp_path.empty()) return 0;
  if (::rename(file.temp_path.c_str(), resolve_folders(file.name).c_str()) != 0) return 1;
  file.temp_path.clear();
  return 0;
}

void drop_temporary(OutputFile& file) {
  if (file.fd >= 0) {
    close_file(file.fd);
    file.fd = -1;
  }
  if (file.temp_path.empty()) return;
  ::unlink(file.temp_path.c_str());
  file.temp_path.clear();
}

void abandon_output(OutputFile& file) {
  if (!file.created) return;
  drop_temporary(file);
  remove_file(file.name);
  file.created = false;
}

}  // namespace doriduz
