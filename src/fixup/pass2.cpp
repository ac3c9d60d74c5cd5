// Pass 2: every module is read again, mostly from the block cache. Each
// LEDATA/LIDATA record becomes a DataChunk on its segment's list, open until
// the next data record of any module; each FIXUPP record patches the open
// chunk. Nothing is reset between modules: a FIXUPP record always belongs to
// the data record read just before it.
//
// Reads settings.input_modules and the modules' tables; writes reader.pass,
// pass2, the modules' names and read positions, run.progress_mark (through
// show_progress_mark) and run.flush_images_hook.
#include <algorithm>
#include <cstring>

#include "common/diagnostics.h"
#include "fixup/fixup.h"
#include "objread/objread.h"

namespace doriduz {

namespace {

constexpr size_t kFirstRecordBuffer = 2048;
// Chunk data held before the closed chunks are written (without a budget):
// a megabyte, or more in a link of many segments, since each writing walks
// every segment; 64 bytes a segment keeps the walks' total linear in the
// count of segments.
constexpr size_t kImageBytesHeld = size_t{1} << 20;
constexpr size_t kImageBytesHeldPerSegment = 64;

static_assert(omf::LEDATA == (kChunkOpenBits | kChunkEnumerated) && omf::LIDATA == (kChunkOpenBits | kChunkIterated),
              "an open chunk's kind is its data record's type");

void close_chunk(DataChunk* chunk) {
  if (chunk) chunk->kind &= kChunkFormBits;  // open LEDATA/LIDATA chunks become enumerated/iterated
}

DataChunk* new_chunk(LinkState& st) {
  DataChunk* chunk = st.pass2.free_chunks;
  if (!chunk) return &st.pass2.chunk_store.emplace_back();
  st.pass2.free_chunks = chunk->next;
  *chunk = DataChunk{};
  return chunk;
}

// A refused data record still closes the chunk before it, and leaves no
// open chunk: the FIXUPP records behind it are skipped (see apply_fixupp).
int refuse_data_record(LinkState& st) {
  close_chunk(st.pass2.last_chunk);
  st.pass2.last_chunk = nullptr;
  st.pass2.current_segment = nullptr;
  st.pass2.data_refused = true;
  return 0;
}

void take_module_name(ObjectModule& m, const uint8_t* body, size_t length) {
  // Pass 1 has already refused a THEADR whose name runs past its record.
  if (length < 1 || length - 1 < body[0]) return;
  m.module_name.assign(reinterpret_cast<const char*>(body + 1), body[0]);
}

}  // namespace

int store_data_record(LinkState& st, ObjectModule& m, const uint8_t* body, size_t length, uint8_t record_type) {
  Pass2State& p2 = st.pass2;
  const InputPlace at = m.place(m.read_position);  // its checksum byte
  const char* record = omf_record_name(record_type);

  RecordCursor cursor(body, length);
  uint16_t index = 0;
  uint32_t offset = 0;
  if (!cursor.take_index(index) || !cursor.take_offset(p2.wide, offset)) {
    report_message(st, Severity::Error, 151, kMsgRecordTooShort, record, at);
    return refuse_data_record(st);
  }
  Segment* seg = segment_at(m, index);
  if (!seg) {
    report_message(st, Severity::Error, 150, kMsgInvalidIndex, "segment", index, record, at);
    return refuse_data_record(st);
  }
  const uint8_t kind = record_type & 0xFE;  // LEDATA32 and LIDATA32 share their 16-bit kinds
  const uint8_t repeat_size = record_type == omf::LIDATA32 ? 4 : 2;
  const size_t data_length = cursor.left();
  uint64_t image_length = data_length;
  if (kind == omf::LIDATA) {
    switch (check_iterated(cursor.here(), data_length, repeat_size, image_length)) {
      case IteratedShape::Sound:
        break;
      case IteratedShape::TooDeep:
        report_message(st, Severity::Error, 175, kMsgIteratedTooDeep, at);
        return refuse_data_record(st);
      case IteratedShape::PastEnd:
        report_message(st, Severity::Error, 176, kMsgIteratedPastRecord, at);
        return refuse_data_record(st);
    }
  }
  // Bytes past the segment's end would land on the next segment's.
  if (uint64_t{offset} + image_length > seg->length) {
    unsigned long shown = image_length > UINT32_MAX ? UINT32_MAX : static_cast<unsigned long>(image_length);
    report_message(st, Severity::Error, 177, kMsgDataPastSegment, offset, shown, seg->name ? seg->name->c_str() : "",
                   seg->length, at);
    return refuse_data_record(st);
  }

  // The previous chunk is still open here, so an image flush made by this
  // charge leaves it for its fixups.
  link_charge(st, sizeof(DataChunk) + data_length);
  DataChunk* chunk = new_chunk(st);
  chunk->offset = offset;
  chunk->length = static_cast<uint16_t>(data_length);
  chunk->kind = kind;  // open, of its record's type
  chunk->repeat_size = repeat_size;
  if (st.run.memory_budget == 0) {
    chunk->data = st.pass2.chunk_bytes.take(data_length);
  } else {
    chunk->owner = std::make_unique<uint8_t[]>(data_length);
    chunk->data = chunk->owner.get();
  }
  if (data_length) memcpy(chunk->data, cursor.here(), data_length);

  // Chunks of a segment keep the order of their records.
  if (seg->last_chunk) {
    seg->last_chunk->next = chunk;
  } else {
    seg->first_chunk = chunk;
    if (p2.chunk_holders_tracked) p2.chunk_holders.push_back(seg);
  }
  seg->last_chunk = chunk;
  p2.current_segment = seg;
  close_chunk(p2.last_chunk);
  p2.last_chunk = chunk;
  p2.data_refused = false;
  return 0;
}

int check_modend(LinkState& st, ObjectModule& m, const uint8_t* body, size_t length) {
  // Bit 6 of the module type byte: a start address follows. The start
  // procedure comes from the definition file, so the address is not read.
  if (length >= 1 && (body[0] & 0x40))
    report_message(st, Severity::Warning, 26, kMsgModendStartAddress, m.file_name, m.module_name);
  return 0;
}

// Writes the closed chunks and gives their data blocks back, so that the
// images never sit in memory whole. Every chunk but the last one is closed,
// so once all closed ones are written the last one alone is left: it keeps
// its bytes in the spare arena, which becomes the one chunks are taken
// from. After a failed write nothing is given back.
void write_held_images(LinkState& st) {
  Pass2State& p2 = st.pass2;
  if (write_images(st) != 0) return;
  p2.spare_bytes.rewind();
  if (DataChunk* open = p2.last_chunk; open && open->length != 0) {
    uint8_t* moved = p2.spare_bytes.take(open->length);
    memcpy(moved, open->data, open->length);
    open->data = moved;
  }
  p2.chunk_bytes.swap(p2.spare_bytes);
}

int run_pass2(LinkState& st) {
  Pass2State& p2 = st.pass2;
  st.reader.pass = 2;
  st.run.flush_images_hook = [&st] { write_images(st); };
  // The layout is final: number the segments in its order and note those
  // that already hold chunks, so that writing the images need not walk them
  // all.
  uint32_t ordinal = 0;
  for (Segment* seg = st.tables.first_segment; seg; seg = seg->next) {
    seg->layout_ordinal = ordinal++;
    if (seg->first_chunk) p2.chunk_holders.push_back(seg);
  }
  p2.chunk_holders_tracked = true;
  if (!st.reader.keep_blocks) start_read_ahead(st, st.settings.input_modules, true);
  link_charge(st, kFirstRecordBuffer);
  p2.record.assign(kFirstRecordBuffer, 0);

  const size_t held_limit = std::max(kImageBytesHeld, st.tables.segment_store.size() * kImageBytesHeldPerSegment);
  bool failed = false;
  for (ObjectModule* m = st.settings.input_modules; m && !failed; m = m->next) {
    show_progress_mark(st);
    select_object_module(st, *m);
    p2.external_targets_of = nullptr;  // taken at the module's first FIXUPP
    ModuleRecordWalk walk(st, *m);
    for (;;) {
      OmfRecord record;
      if (!walk.next(record)) {
        failed = true;
        break;
      }
      const uint8_t type = record.header.type;
      // The checksum byte is never read; a record of length 0 has no body.
      const size_t body_length = record.header.body_length();
      p2.wide = record.wide;

      auto read_body = [&]() -> const uint8_t* {
        if (p2.record.size() < body_length) {
          link_charge(st, body_length - p2.record.size());
          p2.record.resize(body_length);
        }
        return walk.body(record, p2.record.data());
      };

      int result = 0;
      bool module_ends = false;
      switch (type) {
        case omf::THEADR:
          if (const uint8_t* body = read_body())
            take_module_name(*m, body, body_length);
          else
            result = -1;
          break;
        case omf::MODEND: case omf::MODEND32:
          if (const uint8_t* body = read_body())
            result = check_modend(st, *m, body, body_length);
          else
            result = -1;
          module_ends = true;
          break;
        case omf::FIXUPP: case omf::FIXUPP32:
          if (const uint8_t* body = read_body())
            result = apply_fixupp(st, *m, body, body_length);
          else
            result = -1;
          break;
        case omf::LEDATA: case omf::LEDATA32: case omf::LIDATA: case omf::LIDATA32:
          if (const uint8_t* body = read_body())
            result = store_data_record(st, *m, body, body_length, type);
          else
            result = -1;
          break;
        default:
          if (!record.known)
            report_message(st, Severity::Fatal, 50, kMsgUnknownRecordType, type, m->place(record.offset));
          break;  // a known record pass 2 does not need: body stepped over
      }
      walk.step_over(record);  // the checksum, and the body of a record not read
      if (result != 0) {
        failed = true;
        break;
      }
      if (module_ends) break;  // what follows MODEND is not looked at
    }
    if (!failed && st.run.memory_budget == 0 && p2.chunk_bytes.held() >= held_limit) write_held_images(st);
  }

  link_uncharge(st, p2.record.size());
  p2.record.clear();
  p2.record.shrink_to_fit();
  close_object_file(st);
  stop_read_ahead(st);
  if (!failed) close_chunk(p2.last_chunk);
  return failed ? -1 : 0;
}

}  // namespace doriduz
