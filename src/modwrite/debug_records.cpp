// The debug records: one record per defined global symbol (kind, value,
// name), behind the stamped data files. A symbol exported under a prefix
// gets a record under each prefixed export name first. HIDESYM names are
// left out. Sets debug_offset and debug_count in the header.
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/bytes.h"
#include "common/diagnostics.h"
#include "common/names.h"
#include "deffile/deffile.h"
#include "modwrite/modwrite.h"

namespace doriduz {

namespace {

// One record: kind (1 byte), value (4), name length n (1), n characters.
// Names come from OMF records and the definition file, so n fits its byte.
int write_record(OutputState& st, uint32_t& position, uint8_t kind, uint32_t value, std::string_view name) {
  uint8_t record[6 + 255];
  size_t n = name.size() < 255 ? name.size() : 255;
  record[0] = kind;
  store_le32(record + 1, value);
  record[5] = static_cast<uint8_t>(n);
  for (size_t k = 0; k < n; ++k) record[6 + k] = static_cast<uint8_t>(name[k]);
  uint32_t length = static_cast<uint32_t>(6 + n);
  int r = buffered_write(st, position, record, length);
  position += length;
  return r;
}

}  // namespace

int write_debug_records(OutputState& st) {
  uint32_t position = st.header.next_free_offset;
  set_header_field(st, krx::kDebugOffset, position);
  if (!st.settings.debug_records) return 0;

  // The exports given under a prefix, by the symbol name they stand for, in
  // the export list's order: one lookup per symbol instead of a list walk.
  NameMap<std::vector<const ExportItem*>> prefixed;
  for (const ExportItem* e = st.settings.exports; e; e = e->next) {
    if (e->prefix_length == 0 || e->prefix_length > e->name.size()) continue;
    prefixed[std::string_view(e->name).substr(e->prefix_length)].push_back(e);
  }

  uint32_t count = 0;
  int result = 0;
  for (const Symbol* s = st.tables.first_symbol; s; s = s->next) {
    if (s->scope != 0 || s->state != kSymbolDefined) continue;
    if (is_hidden(st, s->name)) {
      if (st.settings.verbose) report_message(st, Severity::Information, 0, kMsgHiddenFromDebug, s->name);
      continue;
    }
    auto found = prefixed.find(s->name);
    if (found != prefixed.end()) {
      for (const ExportItem* e : found->second) {
        if (write_record(st, position, s->frame_kind, s->value, e->name) != 0) result = -1;
        ++count;
      }
    }
    if (write_record(st, position, s->frame_kind, s->value, s->name) != 0) result = -1;
    ++count;
    if (result != 0) break;
  }
  set_header_field(st, krx::kDebugCount, count);
  st.header.next_free_offset = position;
  return result;
}

}  // namespace doriduz
