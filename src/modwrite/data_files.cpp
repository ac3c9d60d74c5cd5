// The data files placed in the module file behind the tables: the custom
// data file and the stamped data files (before the debug records), then the
// message file, the help file, the parts of a shared library module and the
// XDC data file. Each writer starts at header.next_free_offset, copies
// through the write-behind window and leaves next_free_offset behind what it
// wrote; where each file went is recorded in the fixed header (custom data),
// the extended header (message, help, shared library, XDC) or the file's
// StampedDataItem (its stamp block is written with the header).
//
// Every file is found along its captured search path, which is then
// replaced by the directory where it was found, for the map file.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/diagnostics.h"
#include "common/files.h"
#include "deffile/deffile.h"
#include "modwrite/modwrite.h"

namespace doriduz {

namespace {

// A message file begins with these 22 characters; its language and message
// count are the words at 106 and 110.
constexpr char kMessageSignature[] = "Korvane Message File: ";
constexpr size_t kMessageSignatureLength = sizeof kMessageSignature - 1;
constexpr size_t kMessageLanguageAt = 106;
constexpr size_t kMessageCountAt = 110;

// A shared library is a module file: its signature, and the fields of its
// fixed header part that locate its images and tables.
constexpr size_t kModuleSignatureLength = sizeof krx::kModuleSignature - 1;
constexpr size_t kSharedHeaderRead = 764;

// The file-not-found numbers of message 1: the placed files of the fixed
// and extended header use kOpenFailureError, stamped data and XDC data -1.
constexpr int kOpenFailureQuiet = -1;

struct CopyBuffer {
  uint8_t bytes[4096];
};

// True when both handles are the same file.
bool same_file(int a, int b) {
  struct stat x, y;
  return fstat(a, &x) == 0 && fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// An input data file, open for reading. A fatal report while it is open
// unwinds through the destructor, which closes it.
class DataFile {
 public:
  DataFile(OutputState& st, const std::string& name, std::string& search_path, int failure_number)
      : st_(st), name_(name) {
    // The module file itself grows as fast as it is read: its copy would
    // never meet the end of the file. Its name holds an earlier module (or
    // nothing) until the link ends, so the search stops at the name as well
    // as at the file being written.
    const std::string* module_name = st.out.created ? &st.out.name : nullptr;
    int found = open_on_search_path(name, search_path, true, handle_, nullptr, module_name);
    if (found != 0) {
      handle_ = -1;
      if (found == 2) report_message(st, Severity::Fatal, 3, kMsgDataFileIsModuleFile, name);
      report_message(st, Severity::Fatal, 9, kMsgCantOpenFile, name, failure_number);
    }
    // The report unwinds out of this constructor, past the destructor: the
    // handle is closed first.
    if (st.out.fd >= 0 && same_file(handle_, st.out.fd)) {
      close_file(handle_);
      handle_ = -1;
      report_message(st, Severity::Fatal, 3, kMsgDataFileIsModuleFile, name);
    }
  }
  ~DataFile() {
    if (handle_ >= 0) close_file(handle_);
  }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Up to count bytes at position; fewer only at the end of the file.
  size_t read(uint64_t position, void* buffer, size_t count) {
    size_t got = 0;
    if (read_at(handle_, position, buffer, count, got) != 0)
      report_message(st_, Severity::Fatal, 3, kMsgReadFailed, name_, -1);
    return got;
  }

  // Exactly count bytes: a file that ends first is as bad as a failed read
  // (error number 0: the file is shorter than its own header says).
  void read_exact(uint64_t position, void* buffer, size_t count) {
    if (read(position, buffer, count) != count) report_message(st_, Severity::Fatal, 3, kMsgReadFailed, name_, 0);
  }

  void close() {
    int r = close_file(handle_);
    handle_ = -1;
    if (r != 0) report_message(st_, Severity::Warning, 0, kMsgCloseFailed, name_, r);
  }

 private:
  OutputState& st_;
  std::string name_;
  int handle_ = -1;
};

// Writes bytes at the output position and moves it on. False when the
// write failed (already reported as fatal by the writer).
bool put(OutputState& st, uint32_t& position, const void* bytes, uint32_t length) {
  int r = buffered_write(st, position, bytes, length);
  position += length;
  return r == 0;
}

// The rest of the file from `from` on, to the output position; gives the
// number of bytes copied.
bool plain_copy(OutputState& st, DataFile& file, uint64_t from, uint32_t& position, CopyBuffer& buffer,
                uint32_t& copied) {
  for (;;) {
    size_t got = file.read(from, buffer.bytes, sizeof buffer.bytes);
    if (got == 0) return true;
    from += got;
    copied += static_cast<uint32_t>(got);
    if (!put(st, position, buffer.bytes, static_cast<uint32_t>(got))) return false;
  }
}

// Length bytes of the file from `from` on, to the output position. A file
// that ends before them is fatal: nothing is waited for and no stale buffer
// bytes are written.
bool copy_file_range(OutputState& st, DataFile& file, uint64_t from, uint64_t length, uint32_t& position,
                     CopyBuffer& buffer) {
  while (length > 0) {
    size_t want = length < sizeof buffer.bytes ? static_cast<size_t>(length) : sizeof buffer.bytes;
    file.read_exact(from, buffer.bytes, want);
    from += want;
    length -= want;
    if (!put(st, position, buffer.bytes, static_cast<uint32_t>(want))) return false;
  }
  return true;
}

// A length-prefixed name of a shared library table at `from`: length byte
// and characters, read into the buffer and written as they are.
bool copy_name(OutputState& st, DataFile& file, uint64_t& from, uint32_t& position, CopyBuffer& buffer) {
  file.read_exact(from, buffer.bytes, 1);
  uint32_t n = buffer.bytes[0];
  if (n > 0) file.read_exact(from + 1, buffer.bytes + 1, n);
  from += 1 + n;
  return put(st, position, buffer.bytes, 1 + n);
}

// A whole file copied to next_free_offset; gives its length.
int place_whole_file(OutputState& st, const std::string& name, std::string& search_path, int failure_number,
                     uint32_t& length) {
  CopyBuffer buffer;
  uint32_t position = st.header.next_free_offset;
  length = 0;
  DataFile file(st, name, search_path, failure_number);
  bool ok = plain_copy(st, file, 0, position, buffer, length);
  file.close();
  st.header.next_free_offset = position;
  return ok ? 0 : -1;
}

}  // namespace

int write_custom_data(OutputState& st) {
  LinkSettings& s = st.settings;
  set_header_field(st, krx::kCustomDataOffset, st.header.next_free_offset);
  if (s.custom_file.empty()) return 0;
  uint32_t length = 0;
  int r = place_whole_file(st, s.custom_file, s.custom_search_path, kOpenFailureError, length);
  set_header_field(st, krx::kCustomDataLength, length);
  return r;
}

int write_stamped_data(OutputState& st) {
  for (StampedDataItem* item = st.settings.stamped_data; item; item = item->next) {
    item->data_offset = st.header.next_free_offset;
    uint32_t length = 0;
    int r = place_whole_file(st, item->file_name, item->search_path, kOpenFailureQuiet, length);
    item->data_length = length;
    if (r != 0) return r;
  }
  return 0;
}

// The message file, checked for its signature on the first read; its
// language and message count are copied into the extended header. A file
// too short to hold them (under 114 bytes) gives 0 for both.
int write_message_file(OutputState& st) {
  LinkSettings& s = st.settings;
  if (s.message_file.empty()) return 0;
  uint32_t start = st.header.next_free_offset;
  set_extended_field(st, kExtMessageOffset, start);
  DataFile file(st, s.message_file, s.message_search_path, kOpenFailureError);

  CopyBuffer buffer;
  size_t got = file.read(0, buffer.bytes, sizeof buffer.bytes);
  if (got < kMessageSignatureLength || std::memcmp(buffer.bytes, kMessageSignature, kMessageSignatureLength) != 0)
    report_message(st, Severity::Fatal, 3, kMsgInvalidMessageFile, s.message_file);
  bool has_words = got >= kMessageCountAt + 4;
  set_extended_field(st, kExtLanguage, has_words ? load_le32(buffer.bytes + kMessageLanguageAt) : 0);
  set_extended_field(st, kExtMessageCount, has_words ? load_le32(buffer.bytes + kMessageCountAt) : 0);

  uint32_t position = start;
  uint32_t length = static_cast<uint32_t>(got);
  bool ok = put(st, position, buffer.bytes, static_cast<uint32_t>(got)) &&
            plain_copy(st, file, got, position, buffer, length);
  file.close();
  set_extended_field(st, kExtMessageLength, length);
  st.header.next_free_offset = position;
  return ok ? 0 : -1;
}

int write_help_file(OutputState& st) {
  LinkSettings& s = st.settings;
  if (s.help_file.empty()) return 0;
  set_extended_field(st, kExtHelpOffset, st.header.next_free_offset);
  uint32_t length = 0;
  int r = place_whole_file(st, s.help_file, s.help_search_path, kOpenFailureError, length);
  set_extended_field(st, kExtHelpLength, length);
  return r;
}

int write_xdc_data(OutputState& st) {
  LinkSettings& s = st.settings;
  if (s.xdc_file.empty()) return 0;
  set_extended_field(st, kExtXdcOffset, st.header.next_free_offset);
  uint32_t length = 0;
  int r = place_whole_file(st, s.xdc_file, s.xdc_search_path, kOpenFailureQuiet, length);
  set_extended_field(st, kExtXdcLength, length);
  return r;
}

// The parts of a shared library module, copied unchanged: code image, data
// image, relocation words, export, import and debug records, in this order.
// Its header is only read, for the positions and sizes of these parts.
int write_shared_library(OutputState& st) {
  LinkSettings& s = st.settings;
  if (s.sharelib_file.empty()) return 0;
  uint32_t position = st.header.next_free_offset;
  DataFile file(st, s.sharelib_file, s.sharelib_search_path, kOpenFailureError);

  uint8_t header[kSharedHeaderRead];
  size_t got = file.read(0, header, sizeof header);
  if (got < kModuleSignatureLength || std::memcmp(header, krx::kModuleSignature, kModuleSignatureLength) != 0)
    report_message(st, Severity::Fatal, 3, kMsgInvalidSharedLibrary, s.sharelib_file);
  // The fields used all lie in the fixed part; a file that ends inside it
  // is refused like a failed read rather than taken with stale bytes.
  if (got < krx::kFixedPartLength) report_message(st, Severity::Fatal, 3, kMsgReadFailed, s.sharelib_file, 0);
  auto field = [&header](size_t offset) { return load_le32(header + offset); };

  CopyBuffer buffer;
  bool ok = true;

  set_extended_field(st, kExtSharedCodeOffset, position);
  set_extended_field(st, kExtSharedCodeLength, field(krx::kCodeImageLength));
  ok = ok && copy_file_range(st, file, field(krx::kCodeImageOffset), field(krx::kCodeImageLength), position, buffer);

  set_extended_field(st, kExtSharedDataOffset, position);
  set_extended_field(st, kExtSharedDataLength, field(krx::kDataImageLength));
  ok = ok && copy_file_range(st, file, field(krx::kDataImageOffset), field(krx::kDataImageLength), position, buffer);

  // Relocation words lie back to back: one range of 4 bytes per word.
  uint32_t relocations = field(krx::kRelocationCount);
  set_extended_field(st, kExtSharedRelocationOffset, position);
  set_extended_field(st, kExtSharedRelocationCount, relocations);
  ok = ok && copy_file_range(st, file, field(krx::kRelocationOffset), uint64_t{4} * relocations, position, buffer);

  // Export records: name, 4-byte value.
  uint32_t exports = field(krx::kExportCount);
  set_extended_field(st, kExtSharedExportOffset, position);
  set_extended_field(st, kExtSharedExportCount, exports);
  uint64_t from = field(krx::kExportOffset);
  for (uint32_t k = 0; ok && k < exports; ++k) {
    ok = copy_name(st, file, from, position, buffer) && copy_file_range(st, file, from, 4, position, buffer);
    from += 4;
  }

  // Import records: name, place count, the place words.
  uint32_t imports = field(krx::kImportCount);
  set_extended_field(st, kExtSharedImportOffset, position);
  set_extended_field(st, kExtSharedImportCount, imports);
  from = field(krx::kImportOffset);
  for (uint32_t k = 0; ok && k < imports; ++k) {
    ok = copy_name(st, file, from, position, buffer);
    if (!ok) break;
    uint8_t count_bytes[4];
    file.read_exact(from, count_bytes, 4);
    uint32_t places = load_le32(count_bytes);
    from += 4;
    ok = put(st, position, count_bytes, 4) && copy_file_range(st, file, from, uint64_t{4} * places, position, buffer);
    from += uint64_t{4} * places;
  }

  // Debug records: kind and value, then the name.
  uint32_t debug = field(krx::kDebugCount);
  set_extended_field(st, kExtSharedDebugOffset, position);
  set_extended_field(st, kExtSharedDebugCount, debug);
  from = field(krx::kDebugOffset);
  for (uint32_t k = 0; ok && k < debug; ++k) {
    ok = copy_file_range(st, file, from, 5, position, buffer);
    from += 5;
    ok = ok && copy_name(st, file, from, position, buffer);
  }

  set_extended_field(st, kExtSharedStartProcedure, field(krx::kStartProcedure));
  set_extended_field(st, kExtSharedExitProcedure, field(krx::kExitProcedure));
  file.close();
  st.header.next_free_offset = position;
  return ok ? 0 : -1;
}

}  // namespace doriduz
