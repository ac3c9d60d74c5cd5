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
#include <cstring>
#include <string>
#include <vector>

#include "deffile/deffile.h"
#include "driver/bytes.h"
#include "driver/diagnostics.h"
#include "driver/files.h"
#include "modwrite/modwrite.h"

namespace doriduz {

namespace {

// Fixed header fields.
constexpr size_t kCustomDataOffsetField = 62;
constexpr size_t kCustomDataLengthField = 66;

// Extended header fields, from the start of the extended header.
constexpr size_t kLanguage = 8;
constexpr size_t kMessageOffset = 12;
constexpr size_t kMessageLength = 16;
constexpr size_t kMessageCount = 20;
constexpr size_t kHelpOffset = 24;
constexpr size_t kHelpLength = 28;
constexpr size_t kXdcOffset = 32;
constexpr size_t kXdcLength = 36;
constexpr size_t kSharedCodeOffset = 40;
constexpr size_t kSharedCodeLength = 44;
constexpr size_t kSharedDataOffset = 48;
constexpr size_t kSharedDataLength = 52;
constexpr size_t kSharedRelocationOffset = 56;
constexpr size_t kSharedRelocationCount = 60;
constexpr size_t kSharedImportOffset = 64;
constexpr size_t kSharedImportCount = 68;
constexpr size_t kSharedExportOffset = 72;
constexpr size_t kSharedExportCount = 76;
constexpr size_t kSharedDebugOffset = 80;
constexpr size_t kSharedDebugCount = 84;
constexpr size_t kSharedStartProcedure = 88;
constexpr size_t kSharedExitProcedure = 92;

// A message file begins with these 22 characters; its language and message
// count are the words at 106 and 110.
constexpr char kMessageSignature[] = "Korvane Message File: ";
constexpr size_t kMessageSignatureLength = sizeof kMessageSignature - 1;
constexpr size_t kMessageLanguageAt = 106;
constexpr size_t kMessageCountAt = 110;

// A shared library is a module file: its signature, and the fields of its
// fixed header part that locate its images and tables.
constexpr char kModuleSignature[] = "Korvane Loadable Module\x1A";
constexpr size_t kModuleSignatureLength = sizeof kModuleSignature - 1;
constexpr size_t kSharedHeaderRead = 764;
constexpr size_t kFixedHeaderLength = 131;  // up to the description's length byte
constexpr size_t kCodeImageOffsetField = 42;
constexpr size_t kCodeImageLengthField = 46;
constexpr size_t kDataImageOffsetField = 50;
constexpr size_t kDataImageLengthField = 54;
constexpr size_t kRelocationOffsetField = 78;
constexpr size_t kRelocationCountField = 82;
constexpr size_t kImportOffsetField = 86;
constexpr size_t kImportCountField = 90;
constexpr size_t kExportOffsetField = 94;
constexpr size_t kExportCountField = 98;
constexpr size_t kDebugOffsetField = 102;
constexpr size_t kDebugCountField = 106;
constexpr size_t kStartProcedureField = 110;
constexpr size_t kExitProcedureField = 114;

// The file-not-found numbers of message 1: the placed files of the fixed
// and extended header use 6789, stamped data and XDC data -1.
constexpr int kOpenFailure = 6789;
constexpr int kOpenFailureQuiet = -1;

void set_header_word(LinkState& st, size_t offset, uint32_t value) {
  std::vector<uint8_t>& image = st.header.image;
  if (image.size() < offset + 4) image.resize(offset + 4);
  store_le32(image.data() + offset, value);
}

// Where the extended header lies in the header image: behind the texts of
// the variable part (stack size, reserved word, " LONG", screen and thread
// names), the version block and the copyright block.
size_t extended_header_position(const LinkState& st) {
  const LinkSettings& s = st.settings;
  size_t description_length = st.header.image.size() > 130 ? st.header.image[130] : s.description_length;
  size_t at = 132 + description_length + 4 + 4 + 5;
  at += 1 + s.screen_name.size() + 1;
  at += 1 + s.thread_name.size() + 1;
  at += 32;
  if (!s.copyright.empty()) at += 12 + s.copyright.size();
  return at;
}

void set_extended_word(LinkState& st, size_t field, uint32_t value) {
  set_header_word(st, extended_header_position(st) + field, value);
}

struct CopyBuffer {
  uint8_t bytes[4096];
};

// An input data file, open for reading. A fatal report while it is open
// unwinds through the destructor, which closes it.
class DataFile {
 public:
  DataFile(LinkState& st, const std::string& name, std::string& search_path, int failure_number)
      : st_(st), name_(name) {
    if (open_on_search_path(st, name, search_path, true, handle_) != 0) {
      handle_ = -1;
      report_message(st, Severity::Fatal, 9, 1, name.c_str(), failure_number);
    }
  }
  ~DataFile() {
    if (handle_ >= 0) close_file(handle_);
  }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  const std::string& name() const { return name_; }

  // Up to count bytes at position; fewer only at the end of the file.
  size_t read(uint64_t position, void* buffer, size_t count) {
    size_t got = 0;
    if (read_at(handle_, position, buffer, count, got) != 0)
      report_message(st_, Severity::Fatal, 3, 3, name_.c_str(), -1);
    return got;
  }

  // Exactly count bytes: a file that ends first is as bad as a failed read
  // (error number 0: the file is shorter than its own header says).
  void read_exact(uint64_t position, void* buffer, size_t count) {
    if (read(position, buffer, count) != count) report_message(st_, Severity::Fatal, 3, 3, name_.c_str(), 0);
  }

  void close() {
    int r = close_file(handle_);
    handle_ = -1;
    if (r != 0) report_message(st_, Severity::Warning, 0, 51, name_.c_str(), r);
  }

 private:
  LinkState& st_;
  std::string name_;
  int handle_ = -1;
};

// Writes bytes at the output position and moves it on. False when the
// write failed (already reported as fatal by the writer).
bool put(LinkState& st, uint32_t& position, const void* bytes, uint32_t length) {
  int r = buffered_write(st, position, bytes, length);
  position += length;
  return r == 0;
}

// The rest of the file from `from` on, to the output position; gives the
// number of bytes copied.
bool plain_copy(LinkState& st, DataFile& file, uint64_t from, uint32_t& position, CopyBuffer& buffer,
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
bool copy_file_range(LinkState& st, DataFile& file, uint64_t from, uint64_t length, uint32_t& position,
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
bool copy_name(LinkState& st, DataFile& file, uint64_t& from, uint32_t& position, CopyBuffer& buffer) {
  file.read_exact(from, buffer.bytes, 1);
  uint32_t n = buffer.bytes[0];
  if (n > 0) file.read_exact(from + 1, buffer.bytes + 1, n);
  from += 1 + n;
  return put(st, position, buffer.bytes, 1 + n);
}

// A whole file copied to next_free_offset; gives its length.
int place_whole_file(LinkState& st, const std::string& name, std::string& search_path, int failure_number,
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

int write_custom_data(LinkState& st) {
  LinkSettings& s = st.settings;
  set_header_word(st, kCustomDataOffsetField, st.header.next_free_offset);
  if (s.custom_file.empty()) return 0;
  uint32_t length = 0;
  int r = place_whole_file(st, s.custom_file, s.custom_search_path, kOpenFailure, length);
  set_header_word(st, kCustomDataLengthField, length);
  return r;
}

int write_stamped_data(LinkState& st) {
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
int write_message_file(LinkState& st) {
  LinkSettings& s = st.settings;
  if (s.message_file.empty()) return 0;
  uint32_t start = st.header.next_free_offset;
  set_extended_word(st, kMessageOffset, start);
  DataFile file(st, s.message_file, s.message_search_path, kOpenFailure);

  CopyBuffer buffer;
  size_t got = file.read(0, buffer.bytes, sizeof buffer.bytes);
  if (got < kMessageSignatureLength || std::memcmp(buffer.bytes, kMessageSignature, kMessageSignatureLength) != 0)
    report_message(st, Severity::Fatal, 3, 112, s.message_file.c_str());
  bool has_words = got >= kMessageCountAt + 4;
  set_extended_word(st, kLanguage, has_words ? load_le32(buffer.bytes + kMessageLanguageAt) : 0);
  set_extended_word(st, kMessageCount, has_words ? load_le32(buffer.bytes + kMessageCountAt) : 0);

  uint32_t position = start;
  uint32_t length = static_cast<uint32_t>(got);
  bool ok = put(st, position, buffer.bytes, static_cast<uint32_t>(got)) &&
            plain_copy(st, file, got, position, buffer, length);
  file.close();
  set_extended_word(st, kMessageLength, length);
  st.header.next_free_offset = position;
  return ok ? 0 : -1;
}

int write_help_file(LinkState& st) {
  LinkSettings& s = st.settings;
  if (s.help_file.empty()) return 0;
  set_extended_word(st, kHelpOffset, st.header.next_free_offset);
  uint32_t length = 0;
  int r = place_whole_file(st, s.help_file, s.help_search_path, kOpenFailure, length);
  set_extended_word(st, kHelpLength, length);
  return r;
}

int write_xdc_data(LinkState& st) {
  LinkSettings& s = st.settings;
  if (s.xdc_file.empty()) return 0;
  set_extended_word(st, kXdcOffset, st.header.next_free_offset);
  uint32_t length = 0;
  int r = place_whole_file(st, s.xdc_file, s.xdc_search_path, kOpenFailureQuiet, length);
  set_extended_word(st, kXdcLength, length);
  return r;
}

// The parts of a shared library module, copied unchanged: code image, data
// image, relocation words, export, import and debug records, in this order.
// Its header is only read, for the positions and sizes of these parts.
int write_shared_library(LinkState& st) {
  LinkSettings& s = st.settings;
  if (s.sharelib_file.empty()) return 0;
  uint32_t position = st.header.next_free_offset;
  DataFile file(st, s.sharelib_file, s.sharelib_search_path, kOpenFailure);

  uint8_t header[kSharedHeaderRead];
  size_t got = file.read(0, header, sizeof header);
  if (got < kModuleSignatureLength || std::memcmp(header, kModuleSignature, kModuleSignatureLength) != 0)
    report_message(st, Severity::Fatal, 3, 115, s.sharelib_file.c_str());
  if (got < kFixedHeaderLength) report_message(st, Severity::Fatal, 3, 3, s.sharelib_file.c_str(), 0);
  auto field = [&header](size_t offset) { return load_le32(header + offset); };

  CopyBuffer buffer;
  bool ok = true;

  set_extended_word(st, kSharedCodeOffset, position);
  set_extended_word(st, kSharedCodeLength, field(kCodeImageLengthField));
  ok = ok && copy_file_range(st, file, field(kCodeImageOffsetField), field(kCodeImageLengthField), position, buffer);

  set_extended_word(st, kSharedDataOffset, position);
  set_extended_word(st, kSharedDataLength, field(kDataImageLengthField));
  ok = ok && copy_file_range(st, file, field(kDataImageOffsetField), field(kDataImageLengthField), position, buffer);

  // Relocation words lie back to back: one range of 4 bytes per word.
  uint32_t relocations = field(kRelocationCountField);
  set_extended_word(st, kSharedRelocationOffset, position);
  set_extended_word(st, kSharedRelocationCount, relocations);
  ok = ok && copy_file_range(st, file, field(kRelocationOffsetField), uint64_t{4} * relocations, position, buffer);

  // Export records: name, 4-byte value.
  uint32_t exports = field(kExportCountField);
  set_extended_word(st, kSharedExportOffset, position);
  set_extended_word(st, kSharedExportCount, exports);
  uint64_t from = field(kExportOffsetField);
  for (uint32_t k = 0; ok && k < exports; ++k) {
    ok = copy_name(st, file, from, position, buffer) && copy_file_range(st, file, from, 4, position, buffer);
    from += 4;
  }

  // Import records: name, place count, the place words.
  uint32_t imports = field(kImportCountField);
  set_extended_word(st, kSharedImportOffset, position);
  set_extended_word(st, kSharedImportCount, imports);
  from = field(kImportOffsetField);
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
  uint32_t debug = field(kDebugCountField);
  set_extended_word(st, kSharedDebugOffset, position);
  set_extended_word(st, kSharedDebugCount, debug);
  from = field(kDebugOffsetField);
  for (uint32_t k = 0; ok && k < debug; ++k) {
    ok = copy_file_range(st, file, from, 5, position, buffer);
    from += 5;
    ok = ok && copy_name(st, file, from, position, buffer);
  }

  set_extended_word(st, kSharedStartProcedure, field(kStartProcedureField));
  set_extended_word(st, kSharedExitProcedure, field(kExitProcedureField));
  file.close();
  st.header.next_free_offset = position;
  return ok ? 0 : -1;
}

}  // namespace doriduz
