// Fixup resolution. Each FIXUP subrecord of a FIXUPP record names a place in
// the open chunk, a target and a frame. Every one of them has a FrameKind
// (data image, code image, imported, absolute); the checks below make sure
// the three agree for a module that is loaded as one code image and one data
// image. The bytes are patched in the open chunk; what the loader must still
// do goes to the relocation list or to an import's fixup places.
//
// Reads the module's segment, group and external tables and pass2's current
// segment and open chunk; writes pass2's thread tables, relocation list and
// the ImportItems' fixup places.
#include <cstdint>

#include "common/diagnostics.h"
#include "fixup/fixup.h"
#include "modwrite/modwrite.h"
#include "objread/objread.h"

namespace doriduz {

FixupHead split_fixup(uint8_t b0, uint8_t b1, uint8_t fix) {
  return {(b0 & 0x40) != 0,
          static_cast<uint8_t>(b0 >> 2 & 0x0F),
          static_cast<uint16_t>((b0 & 3) << 8 | b1),
          (fix & 0x80) != 0,
          static_cast<uint8_t>(fix >> 4 & 7),
          (fix & 0x08) != 0,
          (fix & 0x04) != 0,
          static_cast<uint8_t>(fix & 3)};
}

bool read_fixup_fields(RecordCursor& cursor, bool wide, FixupFields& out) {
  uint8_t b0, b1, fix;
  if (!cursor.take_u8(b0) || !cursor.take_u8(b1) || !cursor.take_u8(fix)) return false;
  out.head = split_fixup(b0, b1, fix);
  out.frame_datum = 0;
  out.target_datum = 0;
  out.displacement = 0;
  // Frame methods 4 to 7 (location, target, and the two that do not exist
  // here) carry no datum.
  if (!out.head.frame_by_thread && out.head.frame < 4 && !cursor.take_index(out.frame_datum)) return false;
  if (!out.head.target_by_thread && !cursor.take_index(out.target_datum)) return false;
  if (!out.head.no_displacement && !cursor.take_offset(wide, out.displacement)) return false;
  return true;
}

void add_import_fixup(LinkState& st, ImportItem& import, uint8_t absolute, uint8_t place_kind, uint32_t place_offset) {
  // Charged what a place cost when it carried a list link, so that a link
  // under a memory budget is refused exactly where it was.
  constexpr size_t kImportPlaceCharge = 16;
  link_charge(st, kImportPlaceCharge);
  import.fixup_places.push_back(ImportFixup{place_offset, absolute, place_kind});
}

// 9 and 13 are the 32-bit offsets of current assemblers.
uint8_t field_size(uint8_t location, bool seg_relative) {
  switch (location) {
    case 0: return 1;
    case 1: return 2;
    case 4: return seg_relative ? 1 : 0;
    case 5: case 9: case 13: return 4;
    default: return 0;
  }
}

namespace {

const char* name_of(const std::string* name) { return name ? name->c_str() : ""; }

bool fits_signed(int64_t v, int bits) {
  int64_t half = int64_t{1} << (bits - 1);
  return v >= -half && v < half;
}

// A target or a frame once its method and datum are looked up.
struct Reference {
  uint8_t kind = kFrameNone;
  uint32_t value = 0;
  Symbol* imported = nullptr;  // the symbol when it is imported
};

// One FIXUPP record being applied: the module and the open chunk, and the
// messages, which all end with the module's file, name and read position.
class FixupRecord {
 public:
  FixupRecord(LinkState& st, ObjectModule& m) : st_(st), m_(m) {}

  // Applies one FIXUP subrecord; false when it was refused (reported) and
  // the rest of the record is to be skipped.
  bool apply(const FixupFields& f, DataChunk& chunk);

  InputPlace place() const { return m_.place(m_.read_position); }

 private:
  // The frame's and the target's method and datum, once the threads are
  // looked up.
  struct Methods {
    uint8_t frame_method;
    uint16_t frame_datum;
    uint8_t target_method;
    uint16_t target_datum;
  };

  // A FIXUP subrecord with its target and frame looked up: the place it
  // patches (its image, its address, the field's width) and with what.
  struct Resolved {
    FixupHead head;
    Reference target;
    uint8_t frame_kind = kFrameNone;
    uint8_t place_kind = kFrameNone;
    uint32_t place = 0;
    uint8_t size = 0;       // bytes of the field; 0 when the location has none here
    bool dword = false;     // a 32-bit offset location
    bool iterated = false;  // the open chunk is iterated data
  };

  // Resolving: false when refused (reported).
  bool through_threads(const FixupFields& f, Methods& out);
  bool resolve(const FixupFields& f, const DataChunk& chunk, Resolved& x);
  bool resolve_target(uint8_t method, uint16_t datum, uint32_t displacement, Reference& out);
  bool resolve_frame(uint8_t method, uint16_t datum, uint8_t place_kind, const Reference& target, uint8_t& kind);
  // The refusals, in the order they are made: each reports itself and
  // returns false, and the rest of the record is skipped. The first comes
  // before the threads are looked up: there are frame threads 0 to 3 only.
  bool frame_thread_exists(const FixupHead& h) {
    if (!h.frame_by_thread || h.frame <= 3) return true;
    report_message(st_, Severity::Error, 172, kMsgBadFrameThread, h.frame, place());
    return false;
  }
  // The others once the target and frame are looked up.
  bool acceptable(const Resolved& x, const DataChunk& chunk);
  // Iterated data is patched before it is expanded, so a fixup there lands in
  // every copy at once: only a constant added to every copy is sound.
  bool shared_by_every_copy(const Resolved& x) {
    if (!x.iterated || (x.head.seg_relative && x.target.kind == kFrameAbsolute)) return true;
    report_message(st_, Severity::Error, 173, kMsgIteratedFixup, place(), target_name());
    return false;
  }
  // Self-relative: the target is not an absolute value,
  bool relative_target_not_absolute(const Resolved& x) {
    if (x.target.kind != kFrameAbsolute) return true;
    report_message(st_, Severity::Error, 29, kMsgInvalidSelfRelativeTarget, x.target.kind, place(), target_name());
    return false;
  }
  // lies in the place's own image unless it is imported,
  bool relative_target_in_place_image(const Resolved& x) {
    if (x.target.kind == kFrameImported || x.target.kind == x.place_kind) return true;
    report_message(st_, Severity::Error, 22, kMsgSelfRelativeAcrossImages, x.target.kind,
                   x.place_kind, place(), target_name());
    return false;
  }
  // an import the loader fills in takes a 32-bit field,
  bool import_field_is_dword(const Resolved& x) {
    if (x.target.kind != kFrameImported || unresolved_ || x.dword) return true;
    report_message(st_, Severity::Error, 33, kMsgImportFixupNot32Bit, x.head.location, place(), target_name());
    return false;
  }
  // and the location is one with a field.
  bool relative_field_has_width(const Resolved& x) {
    if (x.size != 0) return true;
    report_message(st_, Severity::Error, 12, kMsgBadRelativeFixupMode, x.head.location, place(), target_name());
    return false;
  }
  // Segment-relative: the frame is neither absolute nor imported unless the
  // target is imported as well,
  bool frame_takes_absolute(const Resolved& x) {
    if (x.frame_kind != kFrameAbsolute && (x.frame_kind != kFrameImported || x.target.kind == kFrameImported)) return true;
    report_message(st_, Severity::Error, 28, kMsgAbsoluteFixupWithFrame, x.frame_kind, place(), target_name());
    return false;
  }
  // a target in the code or data image lies in the frame's image,
  bool frame_matches_target(const Resolved& x) {
    if (x.target.kind >= 2 || x.target.kind == x.frame_kind) return true;
    report_message(st_, Severity::Error, 24, kMsgAbsoluteFixupInvalidFrame, x.target.kind,
                   x.frame_kind, place(), target_name());
    return false;
  }
  // and the field is 32 bits wide unless the target is an absolute value.
  bool absolute_field_fits_target(const Resolved& x) {
    if ((x.target.kind == kFrameAbsolute || x.dword) && x.size != 0) return true;
    report_message(st_, Severity::Error, 12, kMsgBadFixupLocation, x.head.location, place(), target_name());
    return false;
  }
  // Both: the field lies inside the chunk,
  bool field_inside_chunk(const Resolved& x, const DataChunk& chunk) {
    if (x.head.data_offset + x.size <= chunk.length) return true;
    report_message(st_, Severity::Error, 171, kMsgFixupPastRecord, x.head.data_offset,
                   x.size, chunk.length, place(),
                   target_name());
    return false;
  }
  // in iterated data inside the content bytes of one block, so that the
  // counts stay as checked.
  bool field_clear_of_counts(const Resolved& x, const DataChunk& chunk) {
    if (!x.iterated || iterated_content_holds(chunk.data, chunk.length, chunk.repeat_size, x.head.data_offset, x.size))
      return true;
    report_message(st_, Severity::Error, 174, kMsgFixupOnIteratedCounts, x.head.data_offset,
                   x.size, place(), target_name());
    return false;
  }

  // Storing: patches the field in the open chunk and notes what the loader
  // must still do.
  void store_self_relative(const Resolved& x, uint8_t* field);
  void store_segment_relative(const Resolved& x, uint8_t* field);

  bool bad_index(const char* table, uint16_t index) {
    report_message(st_, Severity::Error, 150, kMsgInvalidIndex, table, index, "FIXUPP", place());
    return false;
  }

  // The current module's external of this index, as pass 2 copied it;
  // null when there is none.
  const ExternalTarget* external_target(uint16_t index) const {
    const std::vector<ExternalTarget>& targets = st_.pass2.external_targets;
    return index == 0 || index > targets.size() ? nullptr : &targets[index - 1u];
  }
  // The target's name for messages: a defined external's symbol name is
  // looked up only when a message needs it.
  const char* target_name() const {
    return target_symbol_ ? external_at(m_, target_symbol_)->name.c_str() : target_name_;
  }

  LinkState& st_;
  ObjectModule& m_;
  const char* target_name_ = "Unknown";
  uint16_t target_symbol_ = 0;  // external index of a defined external target, 0 if none
  bool unresolved_ = false;
};

bool FixupRecord::resolve_target(uint8_t method, uint16_t datum, uint32_t displacement, Reference& out) {
  switch (method) {
    case 0: {
      Segment* seg = segment_at(m_, datum);
      if (!seg) return bad_index("segment", datum);
      out.kind = seg->code_flag;
      out.value = displacement + seg->address;
      target_name_ = name_of(seg->name);
      return true;
    }
    case 1: {
      Group* grp = group_at(m_, datum);
      if (!grp) return bad_index("group", datum);
      out.kind = grp->frame_kind;
      out.value = displacement;
      target_name_ = name_of(grp->name);
      return true;
    }
    case 2: {
      const ExternalTarget* e = external_target(datum);
      if (!e) return bad_index("external", datum);
      if (e->state == TargetState::kDefined) {
        out.kind = e->frame_kind;
        out.value = displacement + e->value;
        target_symbol_ = datum;
      } else {
        // Imported, or never defined (already reported as unresolved): the
        // loader fills in an import; an unresolved one counts as 0.
        out.kind = kFrameImported;
        out.value = displacement;
        if (e->state == TargetState::kImported)
          out.imported = external_at(m_, datum);
        else
          unresolved_ = true;
      }
      return true;
    }
    default:
      report_message(st_, Severity::Error, 11, kMsgInvalidTargetFrame, 3, place());
      return false;
  }
}

bool FixupRecord::resolve_frame(uint8_t method, uint16_t datum, uint8_t place_kind, const Reference& target,
                                uint8_t& kind) {
  switch (method) {
    case 0: {
      Segment* seg = segment_at(m_, datum);
      if (!seg) return bad_index("segment", datum);
      kind = seg->code_flag;
      return true;
    }
    case 1: {
      Group* grp = group_at(m_, datum);
      if (!grp) return bad_index("group", datum);
      kind = grp->frame_kind;
      // FLAT, a group without segments, stands for the flat address space:
      // its frame is the image of a target in the code or data image.
      if (kind == kFrameNone && target.kind <= kFrameCode && grp->members.empty() && grp->name && *grp->name == "FLAT")
        kind = target.kind;
      return true;
    }
    case 2: {
      const ExternalTarget* e = external_target(datum);
      if (!e) return bad_index("external", datum);
      if (e->state == TargetState::kDefined) {
        kind = e->frame_kind;
      } else {
        kind = kFrameImported;
        if (e->state != TargetState::kImported) unresolved_ = true;
      }
      return true;
    }
    case 4:
      kind = place_kind;
      return true;
    case 5:
      kind = target.kind;
      return true;
    default:
      report_message(st_, Severity::Error, 11, kMsgBadFrameMethod, method, place(),
                     target_name());
      return false;
  }
}

// Threads: the target thread's method keeps only its low two bits; a frame
// thread of method 4 or more carries no datum.
bool FixupRecord::through_threads(const FixupFields& f, Methods& out) {
  const FixupHead& h = f.head;
  if (!frame_thread_exists(h)) return false;
  out = {h.frame, f.frame_datum, h.target, f.target_datum};
  if (h.frame_by_thread) {
    const FixupThread& t = st_.pass2.frame_threads[h.frame];
    out.frame_method = t.method;
    out.frame_datum = t.method < 4 ? t.index : 0;
  }
  if (h.target_by_thread) {
    const FixupThread& t = st_.pass2.target_threads[h.target];
    out.target_method = t.method & 3;
    out.target_datum = t.index;
  }
  return true;
}

bool FixupRecord::resolve(const FixupFields& f, const DataChunk& chunk, Resolved& x) {
  const FixupHead& h = f.head;
  Methods m;
  if (!through_threads(f, m)) return false;

  const Segment& seg = *st_.pass2.current_segment;
  x.head = h;
  x.place_kind = seg.code_flag;
  x.place = seg.address + chunk.offset + h.data_offset;
  x.size = field_size(h.location, h.seg_relative);
  x.dword = h.location == 5 || h.location == 9 || h.location == 13;
  x.iterated = (chunk.kind & kChunkFormBits) == kChunkIterated;

  if (!resolve_target(m.target_method, m.target_datum, f.displacement, x.target)) return false;
  return resolve_frame(m.frame_method, m.frame_datum, x.place_kind, x.target, x.frame_kind);
}

bool FixupRecord::acceptable(const Resolved& x, const DataChunk& chunk) {
  if (!shared_by_every_copy(x)) return false;
  if (!x.head.seg_relative) {
    if (!relative_target_not_absolute(x) || !relative_target_in_place_image(x) || !import_field_is_dword(x) ||
        !relative_field_has_width(x))
      return false;
  } else {
    if (!frame_takes_absolute(x) || !frame_matches_target(x) || !absolute_field_fits_target(x)) return false;
  }
  return field_inside_chunk(x, chunk) && field_clear_of_counts(x, chunk);
}

void FixupRecord::store_self_relative(const Resolved& x, uint8_t* field) {
  if (x.target.imported && !unresolved_) add_import_fixup(st_, *x.target.imported->import, 0, x.place_kind, x.place);
  // An import's value is its displacement; a target in the place's own
  // image is counted from the place.
  const int32_t relative = static_cast<int32_t>(x.target.kind == kFrameImported ? x.target.value : x.target.value - x.place);
  // The value is relative to the end of the field.
  int64_t stored = int64_t{relative} - x.size;
  // What the object put in the field is replaced, or with RELATIVEADDEND
  // added; a value that is replaced is worth a word, as some objects keep
  // their addend there.
  const uint32_t in_field = x.size == 1 ? field[0] : x.size == 2 ? load_le16(field) : load_le32(field);
  if (in_field != 0) {
    if (st_.settings.relative_addend) {
      stored += x.size == 1 ? int64_t{static_cast<int8_t>(in_field)}
                : x.size == 2 ? int64_t{static_cast<int16_t>(in_field)}
                              : int64_t{static_cast<int32_t>(in_field)};
    } else {
      const Segment& seg = *st_.pass2.current_segment;
      report_message(st_, Severity::Warning, 0, kMsgSelfRelativeOverValue, name_of(seg.name),
                     static_cast<unsigned long>(x.place - seg.address), static_cast<unsigned long>(in_field), place(),
                     target_name());
    }
  }
  switch (x.size) {
    case 1:
      if (!fits_signed(stored, 8))
        report_message(st_, Severity::Warning, 1, kMsgRelativeFixupTooWide, x.place_kind,
                       x.place, place(), target_name());
      field[0] = static_cast<uint8_t>(stored);
      break;
    case 2:
      if (!fits_signed(stored, 16))
        report_message(st_, Severity::Warning, 1, kMsgRelativeFixupOutOfRange, x.place_kind,
                       x.place, place(), target_name());
      store_le16(field, static_cast<uint16_t>(stored));
      break;
    default:
      store_le32(field, static_cast<uint32_t>(stored));
      break;
  }
}

void FixupRecord::store_segment_relative(const Resolved& x, uint8_t* field) {
  // Add to what the object module put there (an addend), wrapping at the
  // field's width.
  const uint8_t code = x.head.location;
  const uint32_t v = x.target.value;
  if (code == 0)
    field[0] = static_cast<uint8_t>(field[0] + v);
  else if (code == 1)
    store_le16(field, static_cast<uint16_t>(load_le16(field) + v));
  else if (code == 4)
    field[0] = static_cast<uint8_t>(field[0] + (v >> 8));
  else
    store_le32(field, load_le32(field) + v);

  // What the loader still does: fill in an import, or move the value with
  // its image.
  if (x.target.kind == kFrameImported) {
    if (x.target.imported && !unresolved_) add_import_fixup(st_, *x.target.imported->import, 1, x.place_kind, x.place);
  } else if (x.target.kind != kFrameAbsolute) {
    add_relocation(st_, x.target.kind, x.place_kind, x.place);
  }
}

bool FixupRecord::apply(const FixupFields& f, DataChunk& chunk) {
  target_name_ = "Unknown";
  target_symbol_ = 0;
  unresolved_ = false;

  Resolved x;
  if (!resolve(f, chunk, x) || !acceptable(x, chunk)) return false;
  uint8_t* field = chunk.data + x.head.data_offset;
  if (x.head.seg_relative)
    store_segment_relative(x, field);
  else
    store_self_relative(x, field);
  return true;
}

}  // namespace

int apply_fixupp(LinkState& st, ObjectModule& module, const uint8_t* body, size_t length) {
  Pass2State& p2 = st.pass2;
  // Debug segments get no fixups, and their FIXUPP records set no threads.
  if (p2.current_segment && p2.current_segment->debug_flag) return 0;

  // The module's external targets, taken at its first FIXUPP record; they
  // live outside the memory budget, like a module's whole file, so the
  // budget's charges stay as they were.
  if (p2.external_targets_of != &module) {
    take_external_targets(st, module, p2.external_targets);
    p2.external_targets_of = &module;
  }
  FixupRecord record(st, module);
  RecordCursor cursor(body, length);
  while (!cursor.done()) {
    uint8_t first = *cursor.here();
    if (!(first & 0x80)) {
      // THREAD: 0 D x m m m n n   D 1: frame thread; m: method; n: thread
      cursor.skip(1);
      bool frame = (first & 0x40) != 0;
      uint8_t method = first >> 2 & 7;
      uint16_t index = 0;
      if (!(frame && method >= 4) && !cursor.take_index(index)) {
        report_message(st, Severity::Error, 151, kMsgRecordTooShort, "FIXUPP", record.place());
        return 0;
      }
      FixupThread& thread = (frame ? p2.frame_threads : p2.target_threads)[first & 3];
      thread.method = method;
      thread.index = index;
      continue;
    }
    FixupFields fields;
    if (!read_fixup_fields(cursor, p2.wide, fields)) {
      report_message(st, Severity::Error, 151, kMsgRecordTooShort, "FIXUPP", record.place());
      return 0;
    }
    DataChunk* chunk = p2.last_chunk;
    if (!chunk || !(chunk->kind & kChunkOpenBits) || !p2.current_segment) {
      // A refused data record has been reported; its fixups go with it.
      if (!p2.data_refused)
        report_message(st, Severity::Error, 170, kMsgFixuppBeforeData, record.place());
      return 0;
    }
    if (!record.apply(fields, *chunk)) return 0;
  }
  return 0;
}

}  // namespace doriduz
