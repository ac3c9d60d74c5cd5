// The module file: output writer, header, tables, debug records and placed
// data files. Writes `out`, `header` and `relocations`;
// reads settings and tables.
//
// The module file is written by position: the images first, at the offsets
// that build_header fixed, then every later block through the write-behind
// window at header.next_free_offset, and the header last, at position 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/module_header.h"
#include "modwrite/output_state.h"

namespace doriduz {

// --- module header fields ------------------------------------------------------
// The fixed part's offsets are those of common/module_header.h (krx::k...);
// header_field / set_header_field read and write them in the header image
// that finish_header writes last.

// Offsets inside the ExtendedHeader ("MeSsAgEs" block of
// krx::kExtendedHeaderLength bytes), which sits behind the version and
// copyright blocks at header.extended_offset. Read and write them with
// extended_field / set_extended_field.
constexpr uint32_t kExtLanguage = 8;  // 4 bytes at offset 106 of the message file
constexpr uint32_t kExtMessageOffset = 12;
constexpr uint32_t kExtMessageLength = 16;
constexpr uint32_t kExtMessageCount = 20;  // 4 bytes at offset 110 of the message file
constexpr uint32_t kExtHelpOffset = 24;
constexpr uint32_t kExtHelpLength = 28;
constexpr uint32_t kExtXdcOffset = 32;
constexpr uint32_t kExtXdcLength = 36;
constexpr uint32_t kExtSharedCodeOffset = 40;
constexpr uint32_t kExtSharedCodeLength = 44;
constexpr uint32_t kExtSharedDataOffset = 48;
constexpr uint32_t kExtSharedDataLength = 52;
constexpr uint32_t kExtSharedRelocationOffset = 56;
constexpr uint32_t kExtSharedRelocationCount = 60;
constexpr uint32_t kExtSharedImportOffset = 64;
constexpr uint32_t kExtSharedImportCount = 68;
constexpr uint32_t kExtSharedExportOffset = 72;
constexpr uint32_t kExtSharedExportCount = 76;
constexpr uint32_t kExtSharedDebugOffset = 80;
constexpr uint32_t kExtSharedDebugCount = 84;
constexpr uint32_t kExtSharedStartProcedure = 88;
constexpr uint32_t kExtSharedExitProcedure = 92;

// Table words carry flags in bits 30 and 31, so every image offset and every
// exported value must stay below this; an image may be at most this long.
constexpr uint32_t kTableOffsetLimit = 0x40000000;

// The header image's 4-byte fields. Reading outside the image gives 0;
// writing outside it grows the image (zero-filled) to hold the field.
uint32_t header_field(const OutputState& st, uint32_t offset);
void set_header_field(OutputState& st, uint32_t offset, uint32_t value);
uint32_t extended_field(const OutputState& st, uint32_t block_offset);
void set_extended_field(OutputState& st, uint32_t block_offset, uint32_t value);

// --- output writer ------------------------------------------------------------
// Begins the module file named by settings.output_name, which becomes the
// writer's name: the writer writes its temporary file, and the file under
// the name stays as it is until commit_output (FATAL 9 when the temporary
// file cannot be made, or the name is a folder). From here on a FATAL
// report deletes the temporary file and the file under the name.
void create_output(OutputState& st);
// Renames the closed module file over its name (FATAL 10 when the rename
// fails).
void commit_output(OutputState& st);
// Writes at a file position, zero-filling from the file's end when the
// position lies beyond the recorded end. 0, or -1 after a FATAL report.
int positioned_write(OutputState& st, uint32_t position, const void* bytes, uint32_t length);
// Writes through the 16 KB write-behind window; callers write at ascending,
// contiguous positions. 0, or the non-zero result of a flush it caused.
int buffered_write(OutputState& st, uint32_t position, const void* bytes, uint32_t length);
int flush_window(OutputState& st);
// Flushes the window and closes the current file (warning 51 on failure).
void close_output(OutputState& st);
// Closes the current file if it is still open, without writing the window,
// and removes its temporary file if it was never renamed (the end of a run
// that a FATAL report, a failed pass or anything unforeseen stopped).
void drop_output(OutputState& st);
// Points the writer at another file the caller has begun (begin_output, for
// the map file): from here the writer's messages name it and a FATAL report
// deletes it. Gives back the module file's name and state; after
// close_output, restore_output makes the writer the module file's again.
OutputFile redirect_output(OutputState& st, OutputFile file);
void restore_output(OutputState& st, OutputFile module_file);

// --- header -------------------------------------------------------------------
// The module's title: the last part of the module file's name (after any
// "\\", "/" or ":"), at most its last 12 characters. The header's module name
// field and the map file's title show it.
std::string_view module_title(std::string_view output_name);
// "3.12B  (12\05\96)": the version, its revision letter and the date, as the
// version line of the run and the map file show them.
std::string version_text(const LinkSettings& s);
// After layout_segments: lays out the header in memory, which fixes the image
// offsets and relocation_offset (= next_free_offset), and prints the version
// line. Refuses images longer than kTableOffsetLimit (FATAL 36, message 182).
void build_header(OutputState& st);
// Last writer: fills the fixed fields and module name, checks the start, exit
// and check procedures (FATAL 37 to 40), extends the file to the end of its
// last block and writes the header and its stamp blocks at position 0.
int finish_header(OutputState& st);
// Looks up the start, exit and check procedures by their names (reports
// nothing); finish_header does it itself when nobody did before.
void look_up_procedures(OutputState& st);

// --- tables, in file order ------------------------------------------------------
// A relocation of the module file, in front of the relocation table (the
// table runs newest first, as the file and the map show it).
void add_relocation(OutputState& st, uint8_t target_kind, uint8_t place_kind, uint32_t place_offset);
int write_relocations(OutputState& st);
int write_imports(OutputState& st);
// Looks up the global symbol of every export's own name (reports nothing);
// write_exports does it itself when nobody did before.
void look_up_exports(OutputState& st);
int write_exports(OutputState& st);
int write_dependencies(OutputState& st);
int write_custom_data(OutputState& st);
int write_stamped_data(OutputState& st);
int write_debug_records(OutputState& st);
int write_message_file(OutputState& st);
int write_help_file(OutputState& st);
int write_shared_library(OutputState& st);
int write_xdc_data(OutputState& st);

}  // namespace doriduz
