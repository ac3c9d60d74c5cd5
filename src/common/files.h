// File and console services: a thin layer over the system's file handles.
// Files are handled byte for byte; nothing here buffers or reports through
// report_message (callers choose the message). Results: 0 success, non-zero
// failure; counts and handles come back through out-parameters.
//
// Names are opened as given; on a case-sensitive file system a name that does
// not exist is tried once more with each of its components matched without
// regard to case (exactly one match each), because the linker upper-cases
// the names of the files it reads, directories included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/run_state.h"

namespace doriduz {

enum class SeekOrigin { Start, Current, End };

// Which file an open handle reaches and the state of its contents, from the
// handle's own fstat: two openings of a name give equal stamps when they
// reach the same file, unchanged in between (as far as the file system's
// modification times tell).
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_seconds = 0;
  int64_t modified_nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

// Files are opened without ever waiting, and only regular files are taken:
// a folder, a FIFO or a device fails at once with EACCES, a socket with
// ENXIO.
int open_file(CommonState& st, const std::string& name, bool read_write, bool explain, int& handle);
// Opens for reading and says nothing: what open_file does without `explain`,
// safe on any thread. `stamp`, when given, receives the opened file's.
int open_for_reading(const std::string& name, int& handle, FileStamp* stamp = nullptr);
// Creating and deleting find the folders of the name as opening does; the
// file itself is created or deleted under its name as given.
int create_file(const std::string& name, int& handle);
int close_file(int handle);
int remove_file(const std::string& name);
// The name with the folders on its way as they exist: each one as written
// when it exists, else by its one case-insensitive match; unchanged when a
// folder is found nowhere (a create then fails as for any missing folder).
std::string resolve_folders(const std::string& name);
// True when both names lead to the same entry of the same folder (folders
// found as resolve_folders finds them, compared as files; the last parts
// compared byte for byte), whether or not a file is there yet: what a
// rename to one of the names would replace.
bool same_folder_entry(const std::string& a, const std::string& b);
int seek_file(int handle, int64_t offset, SeekOrigin origin, uint64_t& new_position);
int read_at(int handle, uint64_t position, void* buffer, size_t count, size_t& bytes_read);
int write_at(int handle, uint64_t position, const void* buffer, size_t count, size_t& bytes_written);
int current_date(uint32_t& year, uint32_t& month, uint32_t& day);
void pause_for_key(CommonState& st);
// Adds the extension (with its dot) to a name without one, or replaces the
// name's own when replace is set; then upper-cases the whole name (a-z only).
void apply_extension(std::string& name, const char* extension, bool replace);
void upper_case(std::string& text);

}  // namespace doriduz
