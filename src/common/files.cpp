// File and console services over POSIX file descriptors.
#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/diagnostics.h"
#include "common/regular_file.h"

namespace doriduz {

namespace {

// Opens, creates, deletes, reads and writes files by descriptor, finds names whose case differs
// from what is on disk, and holds a few console and name helpers. Both opening functions go
// through open_raw, which falls back on case_insensitive_match for the whole name. Creating,
// deleting and comparing names go through resolve_folders, which applies the same match to the
// folders only. Reads and writes carry their own position, so they do not depend on an earlier
// seek_file.
bool equal_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  // The loop stops when either string ends; they are equal only if both ended together, so "ab"
  // does not match "abc".
  return *a == *b;
}

// The name matched component by component: each directory and the last
// component are taken as they are when they exist, else by a case-insensitive
// match in their directory (exactly one match). Empty when nothing or more
// than one entry matches somewhere on the way.
std::string case_insensitive_match(const std::string& name) {
  // Holds the path found so far, with its trailing slash while more parts follow. With
  // src/main.obj on disk, "SRC/MAIN.OBJ" gives "src/" and then "src/main.obj".
  std::string resolved;
  size_t pos = 0;
  if (!name.empty() && name[0] == '/') {
    resolved = "/";
    pos = 1;
  }
  while (pos <= name.size()) {
    size_t slash = name.find('/', pos);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == "." || part == "..") {
      // Empty parts are dropped, so "a//b" becomes "a/b"; "." and ".." are kept without a lookup.
      if (!part.empty()) resolved += part + "/";
      continue;
    }
    std::string exact = resolved + part;
    struct stat info;
    if (stat(exact.c_str(), &info) != 0) {
      DIR* d = opendir(resolved.empty() ? "." : resolved.c_str());
      if (!d) return {};
      std::string found;
      int matches = 0;
      while (dirent* e = readdir(d)) {
        if (equal_ignoring_case(e->d_name, part.c_str())) {
          ++matches;
          found = e->d_name;
        }
      }
      closedir(d);
      // Two entries such as Lib and LIB both match "lib"; rather than pick one by directory order,
      // the whole lookup fails.
      if (matches != 1) return {};
      exact = resolved + found;
    }
    resolved = slash < name.size() ? exact + "/" : exact;
  }
  return resolved;
}

// Opens without waiting and takes only regular files (see
// open_regular_file): whatever is not one fails with EACCES, as a folder
// always did, and a socket with ENXIO. A name not found is tried once more
// by its case-insensitive match.
int open_raw(const std::string& name, int flags, FileStamp* stamp) {
  int fd = -1;
  struct stat info;
  int e = open_regular_file(name, flags, fd, info);
  // Only a missing name gets the second try. Other errors stand, and without a match e stays
  // ENOENT.
  if (e == ENOENT) {
    std::string other = case_insensitive_match(name);
    if (!other.empty()) e = open_regular_file(other, flags, fd, info);
  }
  if (e != 0) {
    // Callers learn the reason through errno, so the private code for a non-regular file is turned
    // into a system one here.
    errno = e == kNotRegularFile ? EACCES : e;
    return -1;
  }
  if (stamp) {
    stamp->device = static_cast<uint64_t>(info.st_dev);
    stamp->inode = static_cast<uint64_t>(info.st_ino);
    stamp->size = static_cast<uint64_t>(info.st_size);
    stamp->modified_seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    stamp->modified_nanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
  }
  return fd;
}

}  // namespace

int open_for_reading(const std::string& name, int& handle, FileStamp* stamp) {
  handle = open_raw(name, O_RDONLY, stamp);
  return handle >= 0 ? 0 : 1;
}

int open_file(CommonState& st, const std::string& name, bool read_write, bool explain, int& handle) {
  handle = open_raw(name, read_write ? O_RDWR : O_RDONLY, nullptr);
  if (handle >= 0) return 0;
  if (explain) {
    // Saved before the first console call, which may change errno.
    int e = errno;
    console_puts(st, "\nOpen Error: ");
    switch (e) {
      case ENOENT: console_puts(st, "File not found\n"); break;
      case EACCES: console_puts(st, "Access Denied\n"); break;
      case EEXIST: console_puts(st, "File Already Exists\n"); break;
      case EINVAL: console_puts(st, "Invalid Open Flags\n"); break;
      case EMFILE: console_puts(st, "No more file handles available\n"); break;
      default: console_printf(st, "Unknown errno %d\n", e); break;
    }
  }
  return 1;
}

std::string resolve_folders(const std::string& name) {
  size_t slash = name.find_last_of('/');
  // A bare name, or one directly under the root such as "/x", has no folder to look up.
  if (slash == std::string::npos || slash == 0) return name;
  std::string folder = name.substr(0, slash);
  struct stat info;
  if (stat(folder.c_str(), &info) == 0) return name;
  std::string found = case_insensitive_match(folder);
  // The tail keeps its slash: with only out on disk, "OUT/A.EXE" becomes "out" + "/A.EXE", and the
  // last part keeps its case.
  return found.empty() ? name : found + name.substr(slash);
}

bool same_folder_entry(const std::string& a, const std::string& b) {
  auto split = [](const std::string& name, std::string& folder, std::string& last) {
    std::string path = resolve_folders(name);
    size_t slash = path.find_last_of('/');
    // A name without a slash lies in the current folder; one whose only slash comes first lies in
    // the root.
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    last = slash == std::string::npos ? path : path.substr(slash + 1);
  };
  std::string folder_a, last_a, folder_b, last_b;
  split(a, folder_a, last_a);
  split(b, folder_b, last_b);
  if (last_a != last_b) return false;
  struct stat x, y;
  // Without both folders on disk there are no inodes to compare, so the path texts decide.
  if (stat(folder_a.c_str(), &x) != 0 || stat(folder_b.c_str(), &y) != 0) return folder_a == folder_b;
  // Device and inode together identify a folder, so "out/a" and "./out/a" count as the same entry.
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// The file keeps its (upper-cased) name; only the folders on its way are
// looked up without regard to case.
int create_file(const std::string& name, int& handle) {
  std::string path = resolve_folders(name);
  ::unlink(path.c_str());
  handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  return handle >= 0 ? 0 : 1;
}

int close_file(int handle) { return ::close(handle); }

int remove_file(const std::string& name) { return ::unlink(resolve_folders(name).c_str()); }

int seek_file(int handle, int64_t offset, SeekOrigin origin, uint64_t& new_position) {
  int whence = origin == SeekOrigin::Start ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(handle, static_cast<off_t>(offset), whence);
  if (r < 0) return 1;
  // Set only on success; after a failed seek the caller's value is unchanged.
  new_position = static_cast<uint64_t>(r);
  return 0;
}

int read_at(int handle, uint64_t position, void* buffer, size_t count, size_t& bytes_read) {
  bytes_read = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (bytes_read < count) {
    // pread leaves the handle's own offset alone. Each round asks for what is still lacking: after
    // 300 of 1000 bytes, it reads 700 at position + 300.
    ssize_t r = ::pread(handle, p + bytes_read, count - bytes_read, static_cast<off_t>(position + bytes_read));
    if (r < 0) {
      if (errno == EINTR) continue;
      // bytes_read still tells how much arrived before the failure.
      return -1;
    }
    if (r == 0) break;  // end of file: a short read is not a failure
    bytes_read += static_cast<size_t>(r);
  }
  return 0;
}

int write_at(int handle, uint64_t position, const void* buffer, size_t count, size_t& bytes_written) {
  bytes_written = 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (bytes_written < count) {
    ssize_t r = ::pwrite(handle, p + bytes_written, count - bytes_written,
                         static_cast<off_t>(position + bytes_written));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Leaves the loop when no progress is made, which would otherwise repeat forever. The result
    // is still 0, so a caller must compare bytes_written with count to notice a short write.
    if (r == 0) break;
    bytes_written += static_cast<size_t>(r);
  }
  return 0;
}

int current_date(uint32_t& year, uint32_t& month, uint32_t& day) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0: 124 and 0 mean January 2024. The date is in local
  // time.
  year = static_cast<uint32_t>(local.tm_year + 1900);
  month = static_cast<uint32_t>(local.tm_mon + 1);
  day = static_cast<uint32_t>(local.tm_mday);
  return 0;
}

void pause_for_key(CommonState& st) {
  console_puts(st, "Press any key to continue . . .");
  console_flush(st);
  // Only a terminal is waited on: a build or CI run with standard input
  // redirected must never hang here.
  if (st.run.console_capture == nullptr && isatty(STDIN_FILENO)) {
    struct termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
      struct termios raw = saved;
      // Without ICANON a key arrives before Enter is pressed, and without ECHO it is not shown.
      // VMIN 1 with VTIME 0 makes the read wait for one byte with no time limit.
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
      char key;
      ssize_t ignored = ::read(STDIN_FILENO, &key, 1);
      (void)ignored;
      // The terminal keeps its settings after the program ends, so the saved ones must be put
      // back.
      tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
  }
  // Returns to the start of the line, blanks out the prompt and returns again, so the next text
  // starts there.
  console_puts(st, "\r                               \r");
}

void upper_case(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
}

void apply_extension(std::string& name, const char* extension, bool replace) {
  size_t dot = name.find_last_of('.');
  size_t sep = name.find_last_of(":/\\");
  // A dot counts only after the last separator: "lib.v1/main" has no extension, while "main." has
  // an empty one and gets nothing added unless replace is set.
  bool has_extension = dot != std::string::npos && (sep == std::string::npos || dot > sep);
  if (!has_extension)
    name += extension;
  else if (replace)
    name = name.substr(0, dot) + extension;
  // Runs last so that folders and the new extension are changed too: "lib/a.obj" with ".exe" and
  // replace gives "LIB/A.EXE".
  upper_case(name);
}

}  // namespace doriduz
