// Pass 2's part of the link state: the data chunks of the segments, the
// fixup threads and the import places made by the fixups.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/chunked_store.h"
#include "modwrite/output_state.h"

namespace doriduz {

// DataChunk::kind. A chunk is open while fixups may still patch it: from its
// data record to the next data record or the module's end. While open its
// kind is the type of that record (0xA0 LEDATA, 0xA2 LIDATA); closing it
// clears the open bits, which leaves what to write: the bytes as they are, or
// iterated data to expand.
inline constexpr uint8_t kChunkEnumerated = 0x00;  // closed, of an LEDATA: written as it is
inline constexpr uint8_t kChunkIterated = 0x02;    // closed, of an LIDATA: expanded when written
inline constexpr uint8_t kChunkOpenBits = 0xA0;    // set while the chunk is open
inline constexpr uint8_t kChunkFormBits = 0x0F;    // enumerated or iterated; what closing keeps

struct DataChunk {
  DataChunk* next = nullptr;
  uint32_t offset = 0;
  uint16_t length = 0;
  uint8_t kind = kChunkEnumerated;  // open: kChunkOpenBits with the form; closed: the form alone
  uint8_t repeat_size = 2;  // iterated data: bytes of a repeat count (4 in LIDATA32)
  uint8_t* data = nullptr;
  std::unique_ptr<uint8_t[]> owner;
};

struct FixupThread {
  uint8_t method = 0;
  uint16_t index = 0;
};

struct Pass2State {
  Segment* current_segment = nullptr;
  DataChunk* last_chunk = nullptr;
  // The most recent data record was refused: the FIXUPP records behind it
  // belong to it and are skipped without a further message.
  bool data_refused = false;
  bool wide = false;
  std::vector<uint8_t> record;
  FixupThread target_threads[4];
  FixupThread frame_threads[4];
  std::vector<ExternalTarget> external_targets;  // by external index - 1
  const ObjectModule* external_targets_of = nullptr;  // whose they are; null: none yet
  // Chunk records; a written chunk's record goes to free_chunks for reuse
  // (its data block is released at once).
  ChunkedStore<DataChunk> chunk_store;
  // Without a memory budget the chunks' data blocks come from here; once it
  // holds kImageBytesHeld, the closed chunks are written at the end of a
  // module, the open one (fixups of the next module may still patch it)
  // moves to `spare_bytes`, and the two arenas change places. Under a
  // budget each block has its own allocation, released as soon as it is
  // written.
  ByteArena chunk_bytes;
  ByteArena spare_bytes;
  // How far each image (code, data) has been written, as a file position
  // (0: not at all): past it an image holds only zero bytes, in the file or
  // beyond its end, so a run of writes may take a gap there as zero bytes
  // of its own.
  uint32_t image_written_end[2] = {0, 0};
  DataChunk* free_chunks = nullptr;
  // From pass 2's start: every segment that holds chunks, each once, so
  // that writing the images visits those segments (in layout order, by
  // Segment::layout_ordinal) rather than every segment of the link.
  bool chunk_holders_tracked = false;
  std::vector<Segment*> chunk_holders;
};

}  // namespace doriduz
