// Pass 2, the fixups and the code and data images. Reads the link tables,
// settings.input_modules and the image offsets in the header image; writes
// reader.pass, pass2 (data chunks, threads, relocation list), each
// ImportItem's fixup places and run.flush_images_hook; writes the images
// through the output writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "fixup/link_state.h"

namespace doriduz {

// --- pass 2 -------------------------------------------------------------------
// Reads every module again; keeps each data record as a chunk of its segment
// and applies the FIXUPP records to the open chunk.
int run_pass2(LinkState& st);
// An LEDATA/LIDATA record (type 0xA0 to 0xA3): becomes the open chunk of its
// segment; the chunk made before it is closed. A record that is malformed
// or reaches past its segment is reported and refused (no chunk); the result
// is still 0, so pass 2 goes on.
int store_data_record(LinkState& st, ObjectModule& module, const uint8_t* body, size_t length, uint8_t record_type);
int check_modend(LinkState& st, ObjectModule& module, const uint8_t* body, size_t length);

// --- fixups -------------------------------------------------------------------
// Applies one FIXUPP record to the open chunk. Always 0: a bad subrecord is
// reported and ends the record, pass 2 goes on.
int apply_fixupp(LinkState& st, ObjectModule& module, const uint8_t* body, size_t length);
void add_import_fixup(LinkState& st, ImportItem& item, uint8_t absolute, uint8_t place_kind, uint32_t place_offset);

// The first three bytes of a FIXUP subrecord, split into fields:
//   locat high: 1 M C C C C o o   M 1: segment-relative; C: location code
//   locat low:  o o o o o o o o   o: 10-bit offset in the open chunk
//   fix data:   F f f f T P t t   F,T: by thread; P: no displacement
// The location code takes bits 5-2: 0 low byte, 1 16-bit offset, 4 high
// byte, 5 32-bit offset, 9 32-bit offset, 13 loader-resolved 32-bit offset.
struct FixupHead {
  bool seg_relative;
  uint8_t location;
  uint16_t data_offset;
  bool frame_by_thread;
  uint8_t frame;  // method, or thread number when frame_by_thread
  bool target_by_thread;
  bool no_displacement;
  uint8_t target;  // method, or thread number when target_by_thread
};
FixupHead split_fixup(uint8_t b0, uint8_t b1, uint8_t fix);

// A whole FIXUP subrecord as it stands in the record, threads not yet looked
// up: the frame datum is read when the frame is given by method 0 to 3, the
// target datum when the target is given by method, the displacement (4 bytes
// when wide, else 2) when P is clear. False when the record ends first.
struct FixupFields {
  FixupHead head;
  uint16_t frame_datum;
  uint16_t target_datum;
  uint32_t displacement;
};
bool read_fixup_fields(RecordCursor& cursor, bool wide, FixupFields& out);

// Bytes of the field a location code patches; 0 for codes that name no field
// this linker handles (they are refused). omfdump shows the same sizes.
uint8_t field_size(uint8_t location, bool seg_relative);

// --- who refers to an unresolved external ----------------------------------------
// After the "Unresolved external" message of `symbol`: INFORMATION 168 with
// the modules whose external tables hold it (five at most, then how many
// more), each with the first place its fixups patch for it (segment and
// offset), found by reading those modules' data and FIXUPP records again.
// Only links with unresolved names read anything for it.
class ReferenceFinder {
 public:
  explicit ReferenceFinder(LinkState& st) : st_(st) {}
  ~ReferenceFinder();
  void report(const Symbol& symbol);

 private:
  struct Place {
    const Segment* segment = nullptr;  // null: no fixup of the module refers to it
    uint32_t offset = 0;
    uint32_t order = 0;  // the how-manieth place found in the module
  };
  void index_references();
  void scan(ObjectModule& module);

  LinkState& st_;
  bool indexed_ = false;
  // Each referenced symbol's modules in link order, with its external
  // indexes there.
  std::unordered_map<const Symbol*, std::vector<std::pair<ObjectModule*, std::vector<uint16_t>>>> references_;
  // The first place of each external index of a module read so far.
  std::unordered_map<const ObjectModule*, std::unordered_map<uint16_t, Place>> places_;
};

// --- iterated data --------------------------------------------------------------
// Blocks nest at most this deep, the outermost block counting as 1.
constexpr int kIteratedDepth = 17;

enum class IteratedShape { Sound, TooDeep, PastEnd };

// Walks the iterated data blocks of a chunk without expanding them. Sound:
// the blocks fill the data exactly and nest at most kIteratedDepth deep;
// `expanded` is then the number of bytes they expand to (saturating).
IteratedShape check_iterated(const uint8_t* data, size_t length, uint8_t repeat_size, uint64_t& expanded);
// True when bytes [offset, offset + size) of sound iterated data lie inside
// the content bytes of one block (not on a count or length field).
bool iterated_content_holds(const uint8_t* data, size_t length, uint8_t repeat_size, size_t offset, size_t size);

// --- images ---------------------------------------------------------------------
// Where image bytes go; nullptr means the output writer's positioned_write.
using ImageWrite = int (*)(LinkState& st, uint32_t position, const void* bytes, uint32_t length);

// Writes and releases every closed chunk of every non-debug segment;
// chunks that follow each other in the file go out in one write. -1 when a
// write failed: the chunk it failed on and all behind it stay in place.
int write_images(LinkState& st);
// Expands sound iterated data from `position` on, through a 4096-byte
// staging buffer: the reader's shared block buffer, borrowed (its block
// number becomes 0xFFFF), or one on the stack before the reader has made it.
// Pieces are written at consecutive positions, each at most 4096 bytes. -1
// when a write failed or the data is not sound (nothing is written then).
int expand_iterated(LinkState& st, uint32_t position, const uint8_t* data, uint16_t length, uint8_t repeat_size,
                    ImageWrite write = nullptr);

}  // namespace doriduz
