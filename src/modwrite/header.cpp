// The module header: laid out in memory at the end of pass 1 (build_header),
// which fixes where the images and the relocation table go, and completed and
// written last (finish_header), over the zero bytes that the output writer
// left at the start of the file.
//
// Layout, offsets from the start of the file:
//   0    fixed part: signature, format, module name, the offsets and lengths
//        of every block, procedures, type, flags
//   130  description: length byte L, L characters, NUL
//   132+L stack size, 0, " LONG", screen name, thread name (length byte,
//        text, NUL each), VersionBlock (32), CopyrightBlock (12 + n, only with
//        a copyright), ExtendedHeader (124), then one 28-byte StampBlock per
//        stamped data file, each on a 4-byte boundary
// The code image begins at the very next byte.
//
// Reads settings (the header texts and numbers, procedure names, stamped
// data list, output_name), tables (image sizes, symbol list); writes header.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/bytes.h"
#include "common/diagnostics.h"
#include "modwrite/modwrite.h"
#include "objread/objread.h"

namespace doriduz {

namespace {

constexpr size_t kModuleNameChars = 12;   // of a 13-byte field
constexpr uint32_t kHeaderPiece = 65535;  // longest positioned write

// Appends to the header image.
struct HeaderBuilder {
  std::vector<uint8_t>& h;
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    h.insert(h.end(), b, b + n);
  }
  void chars(std::string_view s) { bytes(s.data(), s.size()); }
  void le32(uint32_t v) {
    uint8_t b[4];
    store_le32(b, v);
    bytes(b, 4);
  }
  void zeros(size_t n) { h.resize(h.size() + n, 0); }
  // Length byte, at most `limit` characters, NUL.
  void text(std::string_view s, size_t limit) {
    s = s.substr(0, std::min(s.size(), limit));
    h.push_back(static_cast<uint8_t>(s.size()));
    chars(s);
    h.push_back(0);
  }
};

void refuse_long_image(OutputState& st, const char* which, uint32_t length) {
  if (length > kTableOffsetLimit)
    report_message(st, Severity::Fatal, 36, kMsgImageTooLong, which, length);
}

// "    Version: 3.12B  (12\05\96)", or the reminder when there is no version.
void print_version_line(OutputState& st) {
  const LinkSettings& s = st.settings;
  if (s.version_major == 0 && s.version_minor == 0) {
    console_puts(st, "Please add VERSION information to your makefile!!!\r\n");
    return;
  }
  console_printf(st, "    Version: %s\r\n", version_text(s).c_str());
}

// The module name field: the last (at most 12) characters of the output
// file's final name component, behind a length byte, zero-padded.
void set_module_name(OutputState& st) {
  std::string_view name = module_title(st.settings.output_name);
  uint8_t* field = st.header.image.data() + krx::kModuleName;
  memset(field, 0, 1 + kModuleNameChars + 1);
  field[0] = static_cast<uint8_t>(name.size());
  memcpy(field + 1, name.data(), name.size());
}

// A procedure must be a defined symbol of the code image. The frame kind is
// tested before the state, so a name that is only referenced (frame kind 0)
// is reported as outside the code image.
struct ProcedureCheck {
  int missing_status;
  const Message<Text>& missing_message;
  int outside_status;
  const Message<Text>& outside_message;
};

void check_procedure(OutputState& st, Symbol* sym, const std::string& name, const ProcedureCheck& c,
                     uint32_t field) {
  if (!sym) {
    report_message(st, Severity::Fatal, c.missing_status, c.missing_message, name);
  } else if (sym->frame_kind != kFrameCode) {
    report_message(st, Severity::Fatal, c.outside_status, c.outside_message, sym->name);
  } else if (sym->state != kSymbolDefined) {
    report_message(st, Severity::Fatal, c.missing_status, c.missing_message, name);
  } else if (sym->value >= st.tables.code_image_size) {
    // A label behind the last byte of the code image has no code to run.
    report_message(st, Severity::Fatal, c.outside_status, c.outside_message, sym->name);
  } else {
    set_header_field(st, field, sym->value);
  }
}

// "CuStHeAd", block length, data offset, data length, stamp: the stamped data
// writer has filled in where each file's copy went.
void place_stamp_blocks(OutputState& st) {
  std::vector<uint8_t>& h = st.header.image;
  for (const StampedDataItem* item = st.settings.stamped_data; item; item = item->next) {
    if (uint64_t{item->block_position} + krx::kStampBlockLength > h.size()) continue;
    uint8_t* b = h.data() + item->block_position;
    memcpy(b, "CuStHeAd", 8);
    store_le32(b + 8, item->block_length);
    store_le32(b + 12, item->data_offset);
    store_le32(b + 16, item->data_length);
    memcpy(b + 20, item->stamp, 8);
  }
}

}  // namespace

std::string_view module_title(std::string_view output_name) {
  size_t cut = output_name.find_last_of("\\/:");
  if (cut != std::string_view::npos) output_name.remove_prefix(cut + 1);
  if (output_name.size() > kModuleNameChars) output_name.remove_prefix(output_name.size() - kModuleNameChars);
  return output_name;
}

std::string version_text(const LinkSettings& s) {
  char revision = s.version_revision == 0 ? ' ' : static_cast<char>(64 + s.version_revision);
  return format_text("%lu.%02lu%c  (%02lu\\%02lu\\%02lu)", static_cast<unsigned long>(s.version_major),
                     static_cast<unsigned long>(s.version_minor), revision, static_cast<unsigned long>(s.date_month),
                     static_cast<unsigned long>(s.date_day), static_cast<unsigned long>(s.date_year % 100));
}

uint32_t header_field(const OutputState& st, uint32_t offset) {
  const std::vector<uint8_t>& h = st.header.image;
  if (uint64_t{offset} + 4 > h.size()) return 0;
  return load_le32(h.data() + offset);
}

void set_header_field(OutputState& st, uint32_t offset, uint32_t value) {
  std::vector<uint8_t>& h = st.header.image;
  if (uint64_t{offset} + 4 > h.size()) h.resize(size_t{offset} + 4, 0);
  store_le32(h.data() + offset, value);
}

uint32_t extended_field(const OutputState& st, uint32_t block_offset) {
  return header_field(st, st.header.extended_offset + block_offset);
}

void set_extended_field(OutputState& st, uint32_t block_offset, uint32_t value) {
  set_header_field(st, st.header.extended_offset + block_offset, value);
}

void build_header(OutputState& st) {
  const LinkSettings& s = st.settings;
  const uint32_t code_length = st.tables.code_image_size;
  const uint32_t data_length = st.tables.data_image_size;
  refuse_long_image(st, "code", code_length);
  refuse_long_image(st, "data", data_length);

  std::vector<uint8_t>& h = st.header.image;
  h.assign(krx::kFixedPartLength, 0);
  HeaderBuilder b{h};
  store_le32(h.data() + krx::kModuleType, s.module_type);
  store_le32(h.data() + krx::kModuleFlags, s.module_flags);
  h[krx::kDescription] = s.description_length;
  std::string_view description(s.description);
  description = description.substr(0, std::min<size_t>(description.size(), s.description_length));
  b.chars(description);
  b.zeros(s.description_length - description.size() + 1);  // NUL

  b.le32(s.stack_size);
  b.le32(0);
  b.chars(" LONG");
  b.text(s.screen_name, 71);
  b.text(s.thread_name, 17);

  b.chars("VeRsIoN#");
  for (uint32_t v : {s.version_major, s.version_minor, s.version_revision, s.date_year, s.date_month, s.date_day})
    b.le32(v);
  if (!s.copyright.empty()) {
    b.chars("CoPyRiGhT=");
    b.text(s.copyright, 253);
  }
  st.header.extended_offset = static_cast<uint32_t>(h.size());
  b.chars("MeSsAgEs");
  b.zeros(krx::kExtendedHeaderLength - 8);

  for (StampedDataItem* item = s.stamped_data; item; item = item->next) {
    b.zeros((4 - h.size() % 4) % 4);
    item->block_position = static_cast<uint32_t>(h.size());
    b.zeros(krx::kStampBlockLength);
  }

  // Header, code image and data image must end within the 32-bit offsets.
  const uint64_t header_length = h.size();
  const uint64_t data_end = header_length + code_length + data_length;
  if (data_end > UINT32_MAX) report_message(st, Severity::Fatal, 36, kMsgFilePast4GB, s.output_name);
  const uint32_t code_offset = static_cast<uint32_t>(header_length);
  set_header_field(st, krx::kCodeImageLength, code_length);
  set_header_field(st, krx::kCodeImageOffset, code_offset);
  set_header_field(st, krx::kDataImageOffset, code_offset + code_length);
  set_header_field(st, krx::kDataImageLength, data_length);
  set_header_field(st, krx::kUninitializedDataLength, 0);
  set_header_field(st, krx::kRelocationCount, 0);
  set_header_field(st, krx::kRelocationOffset, static_cast<uint32_t>(data_end));
  st.header.next_free_offset = static_cast<uint32_t>(data_end);

  print_version_line(st);
}

// The first global symbol, newest first, whose name equals each procedure
// name exactly (no NAMELEN). The symbol index has at most one symbol per
// key, so it answers when it holds every symbol; otherwise one walk serves
// all three names.
void look_up_procedures(OutputState& st) {
  if (st.procedures_looked_up) return;
  const LinkSettings& s = st.settings;
  ProcedureSymbols& found = st.procedures;
  found = {};
  st.procedures_looked_up = true;
  bool want_check = !s.check_name.empty();
  if (symbol_index_complete(st)) {
    found.start = find_global_exact(st, s.start_name);
    found.exit = find_global_exact(st, s.exit_name);
    if (want_check) found.check = find_global_exact(st, s.check_name);
    return;
  }
  for (Symbol* sym = st.tables.first_symbol; sym; sym = sym->next) {
    if (sym->scope != 0) continue;
    if (!found.start && sym->name == s.start_name) found.start = sym;
    if (!found.exit && sym->name == s.exit_name) found.exit = sym;
    if (want_check && !found.check && sym->name == s.check_name) found.check = sym;
    if (found.start && found.exit && (found.check || !want_check)) break;
  }
}

int finish_header(OutputState& st) {
  const LinkSettings& s = st.settings;
  std::vector<uint8_t>& h = st.header.image;
  const uint32_t length = header_field(st, krx::kCodeImageOffset);
  if (h.size() < std::max<size_t>(length, krx::kFixedPartLength)) h.resize(std::max<size_t>(length, krx::kFixedPartLength), 0);

  memcpy(h.data() + krx::kSignature, krx::kModuleSignature, sizeof krx::kModuleSignature - 1);
  set_header_field(st, krx::kFormatVersion, krx::kModuleFormat);
  set_module_name(st);

  look_up_procedures(st);
  const ProcedureSymbols& procedures = st.procedures;
  check_procedure(st, procedures.start, s.start_name, {38, kMsgStartUnresolved, 37, kMsgStartNotInCode}, krx::kStartProcedure);
  check_procedure(st, procedures.exit, s.exit_name, {40, kMsgExitUnresolved, 39, kMsgExitNotInCode}, krx::kExitProcedure);
  if (!s.check_name.empty() && procedures.check)
    check_procedure(st, procedures.check, s.check_name, {40, kMsgCheckUnresolved, 39, kMsgCheckNotInCode}, krx::kCheckProcedure);
  place_stamp_blocks(st);

  // The file must reach the end of its last block even when that block ends
  // in bytes nobody wrote (a data image ending in uninitialised data, with no
  // table behind it): the loader reads the whole length the header gives.
  if (flush_window(st) != 0) return -1;
  const uint32_t last_end = std::max(header_field(st, krx::kRelocationOffset), st.header.next_free_offset);
  if (last_end > st.out.recorded_end && positioned_write(st, last_end, nullptr, 0) != 0) return -1;

  // Written in pieces: a positioned write takes at most 65535 bytes, and many
  // stamped data files make a longer header.
  for (uint32_t done = 0; done < length;) {
    uint32_t piece = std::min(length - done, kHeaderPiece);
    if (positioned_write(st, done, h.data() + done, piece) != 0) return -1;
    done += piece;
  }
  return 0;
}

}  // namespace doriduz
