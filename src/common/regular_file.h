// Opening an input without ever waiting, and only when it is a regular file:
// what the linker and the tools share for every file they read. A FIFO
// without a writer would block the open itself, and a device or a FIFO read
// as a file has no end or no size, so a name swapped for one of them between
// a check and the open must not be able to stop a run. This file needs
// nothing else of the project: the tools link it alone.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace doriduz {

// Results besides 0 (success) and an errno value.
constexpr int kNotRegularFile = -1;  // it opened, but is a folder, a FIFO or a device
constexpr int kFileTooLong = -2;     // longer than the reader's limit

// Opens `name` exactly as given with `flags` (O_RDONLY or O_RDWR; close on
// exec is added) with O_NONBLOCK, so the open returns at once whatever the
// name reaches, and O_NOCTTY, so a terminal never becomes the process's. The
// open handle's own fstat then decides: anything but a regular file is
// closed again (kNotRegularFile); a regular file is put back in blocking
// mode and comes back with its fstat in `info`. Otherwise the errno of the
// failure (a socket cannot be opened at all: ENXIO). No handle is left on
// failure.
int open_regular_file(const std::string& name, int flags, int& handle, struct stat& info);

// Reads the whole regular file `name` into `bytes`, opened as above: 0, an
// errno value, kNotRegularFile, or kFileTooLong when it holds more than
// `limit` bytes (checked before anything is read, and again while reading,
// in case the file grows).
int read_regular_file(const std::string& name, uint64_t limit, std::string& bytes);

// Where a file is written before it is renamed over `path`: beside it, as
// ".NAME.tmp-PID", so that a person can tell what a file left by a killed
// process is. A NAME that fits a folder entry is cut so that the temporary
// name fits too; one that does not fits no better with the suffix, and the
// open fails as it would under `path`.
std::string temporary_path_beside(const std::string& path);

}  // namespace doriduz
