// Who refers to an unresolved external: the modules whose external tables
// hold it and, in each, the first place one of its fixups patches for it.
// The places are found by reading the data and FIXUPP records of those
// modules once more, as pass 2 will, without patching anything; each module
// is read at most once however many of its names are unresolved.
//
// Fields: reads the module list, their external and segment tables and the
// reader (one module selected at a time, closed afterwards).
#include <algorithm>
#include <string>

#include "common/diagnostics.h"
#include "common/format.h"
#include "fixup/fixup.h"
#include "objread/objread.h"

namespace doriduz {

namespace {

constexpr size_t kNamedModules = 5;

struct Thread {
  uint8_t method = 0;
  uint16_t index = 0;
  bool set = false;
};

}  // namespace

ReferenceFinder::~ReferenceFinder() = default;

void ReferenceFinder::index_references() {
  indexed_ = true;
  for (ObjectModule* m = st_.settings.input_modules; m; m = m->next) {
    for (size_t i = 0; i < m->externals.size(); ++i) {
      const Symbol* s = m->externals[i];
      if (s->state != kSymbolReferenced) continue;
      auto& modules = references_[s];
      if (modules.empty() || modules.back().first != m) modules.emplace_back(m, std::vector<uint16_t>{});
      modules.back().second.push_back(static_cast<uint16_t>(i + 1));
    }
  }
}

void ReferenceFinder::scan(ObjectModule& m) {
  auto& found = places_[&m];
  // Which external indexes of this module are wanted: those of unresolved
  // names (still referenced when the search began).
  std::vector<bool> wanted(m.externals.size() + 1, false);
  for (size_t i = 0; i < m.externals.size(); ++i) wanted[i + 1] = m.externals[i]->state == kSymbolReferenced;

  select_object_module(st_, m);
  ModuleRecordWalk walk(st_, m);
  std::vector<uint8_t> buffer;
  Thread targets[4];
  const Segment* segment = nullptr;  // of the latest data record
  uint32_t record_offset = 0;
  uint32_t order = 0;
  OmfRecord record;
  while (walk.next(record)) {
    const uint8_t type = record.header.type;
    if (type == omf::MODEND || type == omf::MODEND32) break;
    const bool data = type == omf::LEDATA || type == omf::LEDATA32 || type == omf::LIDATA || type == omf::LIDATA32;
    const bool fixups = type == omf::FIXUPP || type == omf::FIXUPP32;
    if (data || fixups) {
      const size_t length = record.header.body_length();
      if (buffer.size() < length) buffer.resize(length);
      const uint8_t* body = walk.body(record, buffer.data());
      if (!body) break;
      RecordCursor cursor(body, length);
      if (data) {
        uint16_t index;
        segment = nullptr;
        if (cursor.take_index(index) && cursor.take_offset(record.wide, record_offset)) segment = segment_at(m, index);
      } else {
        while (!cursor.done()) {
          const uint8_t first = *cursor.here();
          if (!(first & 0x80)) {  // THREAD
            cursor.skip(1);
            const bool frame = (first & 0x40) != 0;
            const uint8_t method = first >> 2 & 7;
            uint16_t index = 0;
            if (!(frame && method >= 4) && !cursor.take_index(index)) break;
            if (!frame) targets[first & 3] = {method, index, true};
            continue;
          }
          FixupFields f;
          if (!read_fixup_fields(cursor, record.wide, f)) break;
          uint8_t method = f.head.target;
          uint16_t datum = f.target_datum;
          if (f.head.target_by_thread) {
            const Thread& t = targets[f.head.target & 3];
            if (!t.set) continue;
            method = t.method & 3;
            datum = t.index;
          }
          if (method == 2 && datum < wanted.size() && wanted[datum] && segment && !found.count(datum))
            found[datum] = {segment, record_offset + f.head.data_offset, order++};
        }
      }
    }
    walk.step_over(record);
  }
  close_object_file(st_);
}

void ReferenceFinder::report(const Symbol& symbol) {
  if (!indexed_) index_references();
  auto it = references_.find(&symbol);
  if (it == references_.end()) return;  // no module's table holds it (made by the linker)
  const auto& modules = it->second;
  std::string list;
  const size_t named = std::min(modules.size(), kNamedModules);
  for (size_t k = 0; k < named; ++k) {
    ObjectModule& m = *modules[k].first;
    if (!places_.count(&m)) scan(m);
    const auto& found = places_[&m];
    const Place* first = nullptr;
    for (uint16_t index : modules[k].second) {
      auto p = found.find(index);
      if (p != found.end() && (!first || p->second.order < first->order)) first = &p->second;
    }
    if (k > 0) list += k + 1 == named && modules.size() == named ? " and " : ", ";
    list += format("%s(%s)", m.file_name.c_str(), m.module_name.c_str());
    if (first && first->segment)
      list += format(" %s+%lXh", first->segment->name ? first->segment->name->c_str() : "",
                     static_cast<unsigned long>(first->offset));
  }
  if (modules.size() > named) list += format(" and %zu more", modules.size() - named);
  report_message(st_, Severity::Information, 0, kMsgReferencedBy, symbol.name, list);
}

}  // namespace doriduz
