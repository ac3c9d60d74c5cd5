// The code and data images. They are never assembled in memory: each closed
// chunk is written straight to its place in the module file (the positioned
// write fills any gap before it with zero bytes) and released at once.
// Iterated data is expanded on the way out through a 4096-byte staging
// buffer borrowed from the object reader.
//
// Reads the segments, their chunks and the image offsets in the header
// image; releases written chunks (pass2's chunk records are reused).
#include <algorithm>
#include <cstring>

#include "fixup/fixup.h"
#include "modwrite/modwrite.h"
#include "objread/objread.h"

namespace doriduz {

namespace {

uint32_t image_offset(const LinkState& st, bool code) {
  return header_field(st, code ? krx::kCodeImageOffset : krx::kDataImageOffset);
}

int write_piece(LinkState& st, ImageWrite write, uint32_t position, const void* bytes, uint32_t length) {
  return write ? write(st, position, bytes, length) : positioned_write(st, position, bytes, length);
}

void release_chunk(LinkState& st, DataChunk* chunk) {
  link_uncharge(st, sizeof(DataChunk) + chunk->length);
  chunk->owner.reset();
  chunk->data = nullptr;
  chunk->next = st.pass2.free_chunks;
  st.pass2.free_chunks = chunk;
}

constexpr size_t kStagingSize = 4096;

// Where the images lie in the module file, and how far each has been
// written (Pass2State::image_written_end).
class ImageExtents {
 public:
  explicit ImageExtents(LinkState& st) : written_end_(st.pass2.image_written_end) {
    for (int i = 0; i < 2; ++i) {
      start_[i] = image_offset(st, i == 0);
      limit_[i] = start_[i] + header_field(st, i == 0 ? krx::kCodeImageLength : krx::kDataImageLength);
    }
  }
  // Bytes [position, end) were written.
  void note_written(uint32_t position, uint64_t end) {
    for (int i = 0; i < 2; ++i)
      if (position < limit_[i] && end > start_[i])
        written_end_[i] = std::max<uint32_t>(written_end_[i], static_cast<uint32_t>(std::min<uint64_t>(end, limit_[i])));
  }
  // Nothing at or past `position` in image i was written.
  bool untouched_from(int i, uint32_t position) const { return position >= written_end_[i]; }
  // Everything of image i counts as written: no gap in it is taken as zero
  // bytes any more.
  void note_all_written(int i) { written_end_[i] = limit_[i]; }

 private:
  uint32_t start_[2];
  uint32_t limit_[2];
  uint32_t* written_end_;
};

// Enumerated chunks that follow each other in the file go out in one
// positioned write, and so do chunks with a gap between them when the gap
// holds only zero bytes: it lies past everything written so far (a
// positioned write fills such a gap with zero bytes) or past everything
// written so far into the chunks' image. The run then holds the gap's zero
// bytes itself. The file ends up the same as with one write per chunk.
// Anything else (a gap over bytes already written, an empty chunk, iterated
// data) first writes what is collected, so every write keeps its place in
// the order.
class ImageRun {
 public:
  ImageRun(LinkState& st, ImageExtents& extents) : st_(st), extents_(extents) {}
  int add(int image, uint32_t position, const uint8_t* data, uint32_t length) {
    if (fill_ != 0) {
      const uint32_t end = start_ + fill_;
      const bool zeros = end >= st_.out.recorded_end || (image == image_ && extents_.untouched_from(image, end));
      const bool joins = position == end || (position > end && zeros);
      if (!joins || uint64_t{position - start_} + length > sizeof buffer_) {
        if (flush() != 0) return -1;
      } else {
        memset(buffer_ + fill_, 0, position - end);
        fill_ = position - start_;
      }
    }
    if (length == 0 || length > sizeof buffer_) {
      if (positioned_write(st_, position, data, length) != 0) return -1;
      extents_.note_written(position, uint64_t{position} + length);
      return 0;
    }
    if (fill_ == 0) start_ = position;
    image_ = image;
    memcpy(buffer_ + fill_, data, length);
    fill_ += length;
    return 0;
  }
  int flush() {
    if (fill_ == 0) return 0;
    uint32_t n = fill_;
    fill_ = 0;
    if (positioned_write(st_, start_, buffer_, n) != 0) return -1;
    extents_.note_written(start_, uint64_t{start_} + n);
    return 0;
  }

 private:
  LinkState& st_;
  ImageExtents& extents_;
  uint32_t start_ = 0;
  uint32_t fill_ = 0;
  int image_ = 0;  // of the chunk added last
  uint8_t buffer_[32768];
};

// One expansion of iterated data through the staging buffer: the bytes
// staged since the buffer was last written (with the length of every run
// among them), where the next write goes, and the levels of nested blocks
// being walked.
class IteratedExpansion {
 public:
  IteratedExpansion(LinkState& st, uint32_t position, uint8_t* stage, ImageWrite write)
      : st_(st), write_(write), position_(position), stage_(stage) {}

  // Walks the blocks, which were checked sound, and writes their bytes; -1
  // when a write failed.
  int expand(const uint8_t* data, uint16_t length, uint8_t repeat_size);

 private:
  // Per nesting level of a block with nested blocks: repetitions still to
  // do, nested blocks still to do in this repetition, where they start, and
  // what had been staged when the repetition began.
  // A level of repeat count 0 is walked once with nothing staged (muted);
  // a repetition that staged nothing ends its level, since every further
  // repetition would stage nothing as well.
  struct Level {
    uint32_t repeats_left;
    uint16_t blocks_left;
    uint16_t block_count;
    size_t first_nested;
    uint64_t emitted_at_start;
    uint64_t pieces_at_start;
    size_t runs_at_start;
    bool muted;
  };

  // Always inlined, so that the walk keeps its counts in registers: they
  // run for every run of content bytes staged.
  [[gnu::always_inline]] inline bool stage_run(const uint8_t* bytes, size_t n);
  [[gnu::always_inline]] inline bool repeat_from_buffer(const Level& level);
  [[gnu::always_inline]] inline bool finish_block(size_t& p);

  LinkState& st_;
  ImageWrite write_;
  uint32_t position_;
  uint8_t* stage_;
  size_t fill_ = 0;
  uint64_t emitted_ = 0;  // bytes staged so far
  uint64_t pieces_ = 0;   // times the staging buffer was written
  // The length of every run staged since the buffer was last written (each
  // run is at least one byte, so at most 4096 of them).
  uint16_t runs_[kStagingSize];
  size_t run_count_ = 0;
  Level levels_[kIteratedDepth];
  int depth_ = 0;
  int muted_ = 0;  // muted levels among those open
  uint8_t pattern_[kStagingSize];
  uint16_t pattern_runs_[kStagingSize];
};

// One run of content bytes. A buffer can be filled to exactly 4096 bytes
// before it is written.
bool IteratedExpansion::stage_run(const uint8_t* bytes, size_t n) {
  if (fill_ + n > kStagingSize) {
    if (write_piece(st_, write_, position_, stage_, static_cast<uint32_t>(fill_)) != 0) return false;
    position_ += static_cast<uint32_t>(fill_);
    fill_ = 0;
    run_count_ = 0;
    ++pieces_;
  }
  memcpy(stage_ + fill_, bytes, n);
  fill_ += n;
  emitted_ += n;
  runs_[run_count_++] = static_cast<uint16_t>(n);
  return true;
}

// A repetition that lies whole in the staging buffer (nothing was written
// while it was staged) is staged again from a copy, run by run as its walk
// would stage it, for every repetition left: the time goes by the bytes
// written, not by the blocks walked to find them.
bool IteratedExpansion::repeat_from_buffer(const Level& level) {
  size_t bytes = static_cast<size_t>(emitted_ - level.emitted_at_start);
  size_t count = run_count_ - level.runs_at_start;
  memcpy(pattern_, stage_ + fill_ - bytes, bytes);
  memcpy(pattern_runs_, runs_ + level.runs_at_start, count * sizeof runs_[0]);
  for (uint32_t k = level.repeats_left - 1; k > 0; --k) {
    const uint8_t* from = pattern_;
    for (size_t i = 0; i < count; ++i) {
      if (!stage_run(from, pattern_runs_[i])) return false;
      from += pattern_runs_[i];
    }
  }
  return true;
}

// A block is done: count it off its level, and finish every level whose
// last repetition it ended. A level with repetitions left starts its next
// one at its first nested block (p goes back there); false when a write
// failed.
bool IteratedExpansion::finish_block(size_t& p) {
  while (depth_ > 0) {
    Level& level = levels_[depth_ - 1];
    if (--level.blocks_left > 0) break;
    if (!level.muted && level.repeats_left > 1 && emitted_ != level.emitted_at_start) {
      if (pieces_ == level.pieces_at_start) {
        if (!repeat_from_buffer(level)) return false;
      } else {
        --level.repeats_left;
        level.blocks_left = level.block_count;
        level.emitted_at_start = emitted_;
        level.pieces_at_start = pieces_;
        level.runs_at_start = run_count_;
        p = level.first_nested;
        break;
      }
    }
    if (level.muted) --muted_;
    --depth_;
  }
  return true;
}

int IteratedExpansion::expand(const uint8_t* data, uint16_t length, uint8_t repeat_size) {
  size_t p = 0;
  while (p < length || depth_ > 0) {
    uint32_t repeat = repeat_size == 4 ? load_le32(data + p) : load_le16(data + p);
    p += repeat_size;
    uint16_t blocks = load_le16(data + p);
    p += 2;
    if (blocks != 0) {
      if (depth_ == kIteratedDepth) return -1;  // cannot happen after the check
      levels_[depth_++] = {repeat, blocks, blocks, p, emitted_, pieces_, run_count_, repeat == 0};
      if (repeat == 0) ++muted_;
      continue;
    }
    size_t n = data[p++];
    const uint8_t* content = data + p;
    p += n;
    if (muted_ == 0 && n != 0) {
      for (uint32_t i = 0; i < repeat; ++i)
        if (!stage_run(content, n)) return -1;
    }
    if (!finish_block(p)) return -1;
  }
  if (fill_ != 0 && write_piece(st_, write_, position_, stage_, static_cast<uint32_t>(fill_)) != 0) return -1;
  return 0;
}

}  // namespace

int expand_iterated(LinkState& st, uint32_t position, const uint8_t* data, uint16_t length, uint8_t repeat_size,
                    ImageWrite write) {
  // The data was checked when its record arrived; checking again costs one
  // walk over the blocks and guarantees that nothing below reads past them.
  uint64_t expanded;
  if (check_iterated(data, length, repeat_size, expanded) != IteratedShape::Sound) return -1;

  uint8_t spare[kStagingSize];
  uint8_t* stage = borrow_staging_block(st);
  if (!stage) stage = spare;
  IteratedExpansion expansion(st, position, stage, write);
  return expansion.expand(data, length, repeat_size);
}

int write_images(LinkState& st) {
  ImageExtents extents(st);
  ImageRun run(st, extents);
  bool failed = false;
  // Writes a segment's closed chunks and gives them back; false when a write
  // failed, which leaves the failed chunk and all behind it in place.
  auto write_segment = [&](Segment* seg) {
    const int image = seg->code_flag != kFrameData ? 0 : 1;
    uint32_t base = image_offset(st, image == 0) + seg->address;
    DataChunk** link = &seg->first_chunk;
    DataChunk* last_kept = nullptr;
    while (DataChunk* chunk = *link) {
      if (chunk->kind & kChunkOpenBits) {  // open: later fixups may still patch it
        last_kept = chunk;
        link = &chunk->next;
        continue;
      }
      uint32_t position = base + chunk->offset;
      int result;
      if (chunk->kind == kChunkIterated) {
        // Its extent is not worked out here: the whole image counts as
        // written from now on.
        result = run.flush() == 0 ? expand_iterated(st, position, chunk->data, chunk->length, chunk->repeat_size)
                                  : -1;
        extents.note_all_written(image);
      } else {
        result = run.add(image, position, chunk->data, chunk->length);
      }
      if (result != 0) {
        failed = true;
        break;
      }
      *link = chunk->next;
      release_chunk(st, chunk);
    }
    if (failed) {
      for (DataChunk* c = *link; c; c = c->next) last_kept = c;
    }
    seg->last_chunk = last_kept;
    return !failed;
  };

  Pass2State& p2 = st.pass2;
  if (!p2.chunk_holders_tracked) {
    for (Segment* seg = st.tables.first_segment; seg; seg = seg->next)
      if (!seg->debug_flag && !write_segment(seg)) break;  // debug segments stay in memory, never written
  } else {
    // The segments that hold chunks, in layout order: the same visits as a
    // walk of every segment, since one without chunks writes nothing. Those
    // left holding chunks (an open one, or after a failed write) stay noted.
    std::vector<Segment*>& holders = p2.chunk_holders;
    std::sort(holders.begin(), holders.end(),
              [](const Segment* a, const Segment* b) { return a->layout_ordinal < b->layout_ordinal; });
    size_t kept = 0;
    for (size_t i = 0; i < holders.size(); ++i) {
      Segment* seg = holders[i];
      if (seg->debug_flag) continue;  // kept in memory, never written
      if (!failed) write_segment(seg);
      if (seg->first_chunk) holders[kept++] = seg;
    }
    holders.resize(kept);
  }
  return run.flush() == 0 && !failed ? 0 : -1;
}

}  // namespace doriduz
