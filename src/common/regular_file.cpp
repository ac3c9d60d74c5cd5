// Opening and reading inputs that are regular files, over POSIX handles.
#include "common/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace doriduz {

int open_regular_file(const std::string& name, int flags, int& handle, struct stat& info) {
  handle = -1;
  const int open_flags = flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(name.c_str(), open_flags);
  if (fd < 0) return errno;
  int refused = 0;
  if (fstat(fd, &info) != 0)
    refused = errno;
  else if (!S_ISREG(info.st_mode))
    refused = kNotRegularFile;
  // The handle keeps O_NONBLOCK: it changes nothing for a regular file,
  // whose reads and writes wait for the disk all the same, and clearing it
  // would cost a system call for each of the thousands of files a large
  // link opens twice.
  if (refused != 0) {
    ::close(fd);
    return refused;
  }
  handle = fd;
  return 0;
}

int read_regular_file(const std::string& name, uint64_t limit, std::string& bytes) {
  bytes.clear();
  int fd = -1;
  struct stat info;
  if (int e = open_regular_file(name, O_RDONLY, fd, info); e != 0) return e;
  int result = 0;
  if (static_cast<uint64_t>(info.st_size) > limit) {
    result = kFileTooLong;
  } else {
    bytes.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        result = errno;
        break;
      }
      if (n == 0) break;
      if (bytes.size() + static_cast<uint64_t>(n) > limit) {
        result = kFileTooLong;
        break;
      }
      bytes.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (result != 0) bytes.clear();
  return result;
}

std::string temporary_path_beside(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string suffix = ".tmp-" + std::to_string(static_cast<long>(getpid()));
  if (base.size() <= NAME_MAX && 1 + base.size() + suffix.size() > NAME_MAX)
    base.resize(NAME_MAX - 1 - suffix.size());
  return folder + "." + base + suffix;
}

}  // namespace doriduz
