// Opening and reading inputs that are regular files, over POSIX handles.
#include "common/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace doriduz
