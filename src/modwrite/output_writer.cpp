// The output writer: the one file being written (the module file, later the
// map file), written by position. Positioned writes fill any gap between the
// file's end and their position with zero bytes, which is what gives the
// images their untouched stretches; buffered writes collect the small pieces
// of the tables and data blocks in a 16 KB write-behind window.
//
// Each file is written under its temporary name (common/output_files.h);
// messages name it by its own name.
//
// Writes `out` (whose name is the current file's in every message) and
// run.open_output; reads settings.output_name when it creates the module file.
#include <cstring>

#include "common/diagnostics.h"
#include "common/files.h"
#include "common/output_files.h"
#include "modwrite/modwrite.h"

namespace doriduz {

namespace {

// The zero fill's source: never written to, so no allocation per gap. Left
// out of the read-only data (it would make the program 64 KB larger); large
// enough that a gap as big as an image's uninitialised data takes few writes.
alignas(4096) uint8_t zero_source[65536];

// File positions and the module header's offset fields are 32 bits wide:
// a write whose end would not fit is refused, never wrapped to the start.
void check_file_limit(OutputState& st, uint32_t position, uint64_t length) {
  if (position + length > UINT32_MAX)
    report_message(st, Severity::Fatal, 36, kMsgFilePast4GB, st.out.name);
}

// Writes exactly `length` bytes at `position`; a failed or short write is
// FATAL 10 with write_at's result (-1 failed, 0 short).
void write_exactly(OutputState& st, uint64_t position, const void* bytes, size_t length) {
  size_t written = 0;
  int r = write_at(st.out.fd, position, bytes, length, written);
  if (r != 0 || written != length)
    report_message(st, Severity::Fatal, 10, kMsgWriteFailed, st.out.name.c_str(), r != 0 ? -1 : 0);
}

// Zero bytes from the file's actual end up to `position`. The gap is
// measured from the real end, not the recorded one: the map file is
// compared with the module file's recorded end and must fill nothing.
void fill_gap(OutputState& st, uint32_t position) {
  uint64_t end = 0;
  if (seek_file(st.out.fd, 0, SeekOrigin::End, end) != 0) {
    console_puts(st, "LSeek Failed\a\a");
    pause_for_key(st);
    // Without the file's end the gap cannot be filled soundly: give up the
    // file as a failed write.
    report_message(st, Severity::Fatal, 10, kMsgWriteFailed, st.out.name, -1);
  }
  while (end + sizeof zero_source < position) {
    write_exactly(st, end, zero_source, sizeof zero_source);
    end += sizeof zero_source;
  }
  if (end < position) write_exactly(st, end, zero_source, static_cast<size_t>(position - end));
}

}  // namespace

void create_output(OutputState& st) {
  st.out.recorded_end = 0;
  st.out.window_in_use = false;
  if (begin_output(st.out, st.settings.output_name) != 0)
    report_message(st, Severity::Fatal, 9, kMsgCantOpenFile, st.out.name, 0);
  st.run.open_output = &st.out;
}

void commit_output(OutputState& st) {
  if (finish_output(st.out) != 0)
    report_message(st, Severity::Fatal, 10, kMsgWriteFailed, st.out.name, -1);
}

void drop_output(OutputState& st) { drop_temporary(st.out); }

OutputFile redirect_output(OutputState& st, OutputFile file) {
  OutputFile module_file = std::move(static_cast<OutputFile&>(st.out));
  static_cast<OutputFile&>(st.out) = std::move(file);
  st.run.open_output = &st.out;
  return module_file;
}

void restore_output(OutputState& st, OutputFile module_file) {
  static_cast<OutputFile&>(st.out) = std::move(module_file);
}

int positioned_write(OutputState& st, uint32_t position, const void* bytes, uint32_t length) {
  check_file_limit(st, position, length);
  if (position > st.out.recorded_end) fill_gap(st, position);
  if (position + length > st.out.recorded_end) st.out.recorded_end = position + length;
  write_exactly(st, position, bytes, length);
  return 0;
}

int buffered_write(OutputState& st, uint32_t position, const void* bytes, uint32_t length) {
  OutputWriter& w = st.out;
  check_file_limit(st, position, length);
  // A piece larger than the window goes straight to the file, behind what
  // the window holds.
  if (length > sizeof w.window) {
    if (flush_window(st) != 0) return -1;
    return positioned_write(st, position, bytes, length);
  }
  uint32_t write_end = position + length;
  int result = 0;
  if (!w.window_in_use) {
    w.window_base = position;
    w.window_end = write_end;
    w.window_limit = position + static_cast<uint32_t>(sizeof w.window);
  } else if (write_end >= w.window_limit || position < w.window_base) {
    // Ending exactly at the limit flushes too: a run of small writes never
    // fills the window completely.
    result = flush_window(st);
    w.window_base = position;
    w.window_limit = position + static_cast<uint32_t>(sizeof w.window);
    w.window_end = write_end;
  } else if (position > w.window_end) {
    // A hole inside the window: zero it, or the bytes of an earlier window
    // would go into the file.
    memset(w.window + (w.window_end - w.window_base), 0, position - w.window_end);
  }
  w.window_in_use = true;
  if (write_end > w.window_end) w.window_end = write_end;
  if (length != 0) memcpy(w.window + (position - w.window_base), bytes, length);
  return result;
}

int flush_window(OutputState& st) {
  OutputWriter& w = st.out;
  if (!w.window_in_use) return 0;
  w.window_in_use = false;
  return positioned_write(st, w.window_base, w.window, w.window_end - w.window_base) == 0 ? 0 : -1;
}

void close_output(OutputState& st) {
  int flushed = flush_window(st);
  int closed = close_file(st.out.fd);
  st.out.fd = -1;
  if ((flushed | closed) != 0)
    report_message(st, Severity::Warning, 0, kMsgCloseFailed, st.out.name, flushed | closed);
}

}  // namespace doriduz
