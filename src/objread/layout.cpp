// The closing steps of pass 1: "_edata" and "_end" where the modules refer
// to them without defining them, the places of the segments in the code and
// data images, the image of every group, and the binding of every external
// to a definition or an import.
//
// Fields: tables (segments' addresses, image sizes, end-of-data place,
// groups' frame kinds, symbols' values, frame kinds and states); reads
// settings.imports and name_length_limit.
#include <unordered_map>
#include <utility>

#include "common/diagnostics.h"
#include "common/names.h"
#include "objread/objread.h"

namespace doriduz {

namespace {

// Bytes of each alignment code (0 and 7 never get this far).
uint32_t alignment_bytes(uint8_t code) {
  static const uint32_t bytes[8] = {1, 1, 2, 16, 256, 4, 4096, 1};
  return bytes[code & 7];
}

[[noreturn]] void refuse_image_size(ObjectState& st, const Segment& seg, uint64_t end) {
  const char* file = seg.module ? seg.module->file_name.c_str() : "";
  const char* module = seg.module ? seg.module->module_name.c_str() : "";
  report_message(st, Severity::Fatal, 156, kMsgSegmentPastImage, seg.name ? seg.name->c_str() : "",
                 seg.code_flag != kFrameData ? "code" : "data", end, file, module);
  throw FatalStop{156};  // not reached: a fatal report does not return
}

}  // namespace

void define_end_symbols(ObjectState& st) {
  LinkTables& t = st.tables;
  // The two names, each when referenced and not defined by a module, in the
  // order of the symbol list (newest first): the order of their messages.
  Symbol* wanted[2] = {find_global_exact(st, "_edata"), find_global_exact(st, "_end")};
  for (Symbol*& s : wanted)
    if (s && s->state != kSymbolReferenced) s = nullptr;  // a module's own definition stays
  if (wanted[0] && wanted[1]) {
    Symbol* newer = t.first_symbol;
    while (newer != wanted[0] && newer != wanted[1]) newer = newer->next;
    if (newer == wanted[1]) std::swap(wanted[0], wanted[1]);
  }
  for (Symbol* s : wanted) {
    if (!s) continue;
    const char* name = s->name.c_str();
    if (!t.end_of_data_segment) {
      // The last data segment in layout order; debug segments lie in no
      // image and cannot carry the end of the data.
      Segment* seg = t.last_segment;
      while (seg && (seg->code_flag != kFrameData || seg->debug_flag)) seg = seg->prev;
      if (!seg) {
        report_message(st, Severity::Error, 155, kMsgNoDataSegmentForEnd, name);
        continue;
      }
      if (seg->length > UINT32_MAX - 4) refuse_image_size(st, *seg, uint64_t{seg->length} + 4);
      t.end_of_data_segment = seg;
      t.end_of_data_offset = seg->length;
      seg->length += 4;
    }
    s->segment = t.end_of_data_segment;
    s->value = t.end_of_data_offset;
    s->state = kSymbolDefined;
    s->module = st.settings.input_modules;
  }
}

void layout_segments(ObjectState& st) {
  LinkTables& t = st.tables;
  uint64_t code = 0, data = 0;  // wide: an image that passes 4 GB is refused
  for (Segment* seg = t.first_segment; seg; seg = seg->next) {
    if (seg->debug_flag) continue;
    uint64_t& size = seg->code_flag == kFrameCode ? code : data;
    uint64_t align = alignment_bytes(seg->attributes >> 5);
    uint64_t address = (size + align - 1) / align * align;
    uint64_t end = address + seg->length;
    if (end > UINT32_MAX) refuse_image_size(st, *seg, end);
    seg->address = static_cast<uint32_t>(address);
    size = end;
  }
  t.code_image_size = static_cast<uint32_t>(code);
  t.data_image_size = static_cast<uint32_t>(data);
}

void check_groups(ObjectState& st) {
  for (Group* g = st.tables.groups; g; g = g->next) {
    uint8_t kind = kFrameNone;
    for (const Segment* seg : g->members) {
      if (kind == kFrameNone) {
        kind = seg->code_flag;
      } else if (seg->code_flag != kind) {
        report_message(st, Severity::Warning, 25, kMsgGroupOfCodeAndData, *g->name);
        break;
      }
    }
    if (g->members.empty()) {
      if (*g->name == "FLAT")
        report_message(st, Severity::Information, 0, kMsgGroupWithoutSegmentsHint, *g->name);
      else
        report_message(st, Severity::Fatal, 50, kMsgGroupWithoutSegments, *g->name);
    }
    g->frame_kind = kind;
  }
}

void resolve_externals(ObjectState& st, const std::function<void(const Symbol&)>& unresolved) {
  ImportIndex imports(st);
  // Every symbol is looked at once, newest first, so a name referenced by
  // many modules is reported at most once.
  for (Symbol* s = st.tables.first_symbol; s; s = s->next) {
    // The list runs from the newest symbol, and symbols are stored in the
    // order they were made: the ones a few steps on most likely lie just
    // below this one, so they are asked for now (a guess; a wrong one costs
    // nothing but the request).
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(s) - 8 * sizeof(Symbol)));
    if (s->state == kSymbolDefined) {
      if (s->segment) {
        s->value += s->segment->address;
        s->frame_kind = s->segment->code_flag;
      } else {
        s->frame_kind = kFrameAbsolute;
      }
    } else if (s->state == kSymbolReferenced) {
      ImportItem* item = s->scope == 0 ? imports.find(s->name) : nullptr;
      if (item) {
        s->state = kSymbolImported;
        s->import = item;
      } else {
        report_message(st, Severity::Error, 0, kMsgUnresolvedExternal, s->name);
        if (unresolved) unresolved(*s);
      }
    }
  }
}

}  // namespace doriduz
