// krxdump's size modes: the module and its map read whole, the report
// printed, the picture written under a temporary name beside its own and
// renamed over it only once it is complete.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/format.h"
#include "common/regular_file.h"
#include "krxfile/size_report.h"

namespace doriduz::krx {

namespace {

constexpr int kFine = 0, kProblem = 1, kUnreadable = 2;
constexpr uint64_t kLargestMap = uint64_t{1} << 30;

// 0, or the errno of the failure; on failure nothing is left behind and
// the file under `path` is as it was.
int write_whole_file(const std::string& path, const std::string& bytes) {
  const std::string temporary = temporary_path_beside(path);
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return errno;
  int error = 0;
  for (size_t done = 0; done < bytes.size() && error == 0;) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? errno : ENOSPC;
    else done += static_cast<size_t>(n);
  }
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) unlink(temporary.c_str());
  return error;
}

std::string read_error(int e) {
  switch (e) {
    case kNotRegularFile: return "not a regular file";
    case kFileTooLong: return "too long";
    default: return std::string("cannot read: ").append(strerror(e));
  }
}

}  // namespace

int size_command(const SizeRequest& request, std::string& out, std::string& err) {
  std::string bytes, error;
  if (!load_file(request.module_path, bytes, error)) {
    err += format("krxdump: %s: %s\n", request.module_path.c_str(), error.c_str());
    return kUnreadable;
  }
  MapFile map;
  if (!request.map_path.empty()) {
    std::string text;
    if (int e = read_regular_file(request.map_path, kLargestMap, text); e != 0) {
      err += format("krxdump: %s: %s\n", request.map_path.c_str(), read_error(e).c_str());
      return kUnreadable;
    }
    map = read_map(text);
  }
  Module m = read_module(bytes);
  SizeReport r = size_report(m, bytes, request.module_path, request.map_path.empty() ? nullptr : &map,
                             request.map_path);
  if (request.text) {
    out += size_text(r);
  } else {
    for (const std::string& p : r.problems) err += format("krxdump: %s: %s\n", request.module_path.c_str(), p.c_str());
  }
  if (!request.svg_path.empty()) {
    // The picture must not replace the files it is drawn from.
    std::error_code ec;
    for (const std::string* input : {&request.module_path, &request.map_path})
      if (!input->empty() && std::filesystem::equivalent(*input, request.svg_path, ec)) {
        err += format("krxdump: %s: the picture would replace %s\n", request.svg_path.c_str(), input->c_str());
        return kUnreadable;
      }
    if (int e = write_whole_file(request.svg_path, size_svg(r)); e != 0) {
      err += format("krxdump: %s: cannot write the picture: %s\n", request.svg_path.c_str(), strerror(e));
      return kUnreadable;
    }
  }
  return r.problems.empty() ? kFine : kProblem;
}

}  // namespace doriduz::krx
