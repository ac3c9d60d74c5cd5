// The size report: the file cut into blocks, the images cut into segments,
// objects and symbols. Every listing is a partition: spans are sorted by
// where they start, a span's bytes that an earlier span already claimed are
// not counted again, and what no span claims is a row of its own. So the
// rows of each listing add up to the bytes it covers, however the file or
// the map overlap or leave holes.
#include "krxfile/size_report.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "common/format.h"
#include "krxfile/dump.h"

namespace doriduz::krx {

namespace {

// Works out which part of a module takes up how many bytes, and prints the answer as text.
// Builder::run() goes through the steps in a fixed order, because each leaves members the next
// ones use: image sizes first, then the map's lines, load bases and objects matched to them, then
// the listings of segments, objects and symbols. The listings rest on partition(), which gives
// each byte of a range to one owner or to none. Owners are indexes into the caller's own list, so
// run() has to renumber the symbols' objects once it has sorted the rows. size_text() only formats
// the finished report.
constexpr size_t kNone = SIZE_MAX;
constexpr uint64_t kLargestImage = uint64_t{1} << 30;  // the table words hold 30 bits of offset
constexpr size_t kMismatchLines = 20;  // shown of each kind; the rest are counted

// The end is exclusive. `owner` is an index whose list the caller chooses: blocks, map lines or
// objects.
struct Span {
  uint64_t start = 0, end = 0;
  size_t owner = kNone;
};

// [lo, hi) cut into the bytes each span counts and the gaps between them
// (owner kNone), in order. Spans are clamped to [lo, hi) first.
std::vector<Span> partition(std::vector<Span> spans, uint64_t lo, uint64_t hi) {
  for (Span& s : spans) {
    s.start = std::clamp(s.start, lo, hi);
    // Clamped from the already clamped start, so no span ends before it begins. With the range 0
    // to 100, 90 to 130 becomes 90 to 100, and 150 to 170 becomes the empty 100 to 100, which is
    // skipped below.
    s.end = std::clamp(s.end, s.start, hi);
  }
  // The sort is stable, so of two spans with the same start the one the caller listed first claims
  // the bytes.
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::vector<Span> pieces;
  // Bytes below the cursor are already given out. For 0 to 100 with A at 10 to 40 and B at 30 to
  // 60, the pieces are a gap of 10, A with 30, B with 20 (40 to 60) and a gap of 40, together 100.
  // A span yields one piece at most.
  uint64_t cursor = lo;
  for (const Span& s : spans) {
    if (s.end == s.start) continue;
    if (s.start > cursor) pieces.push_back({cursor, s.start, kNone});
    uint64_t from = std::max(s.start, cursor);
    if (s.end > from) pieces.push_back({from, s.end, s.owner});
    // A span that lies inside an earlier one ends before the cursor, which must not move back.
    cursor = std::max(cursor, s.end);
  }
  if (cursor < hi) pieces.push_back({cursor, hi, kNone});
  return pieces;
}

// Name and offset decide between rows of equal size, so the order does not depend on how the rows
// were collected.
bool largest_first(const SizeRow& a, const SizeRow& b) {
  if (a.bytes != b.bytes) return a.bytes > b.bytes;
  if (a.name != b.name) return a.name < b.name;
  return a.offset < b.offset;
}

// Texts joined by appending: gcc's -O3 misreads a literal added to a string.
template <typename... Parts>
std::string cat(const Parts&... parts) {
  std::string s;
  (s.append(parts), ...);
  return s;
}

std::string hex(uint64_t v) { return format("0x%08llX", static_cast<unsigned long long>(v)); }

std::string place(bool code, uint64_t offset) { return std::string(code ? "code:" : "data:") + hex(offset); }

// Counts problems of one kind: the first few as lines, the rest as a number.
class Mismatches {
 public:
  // `out` is kept by reference and must outlive this object. `rest` is the phrase that follows "N
  // more" in the closing line.
  explicit Mismatches(std::vector<std::string>& out, std::string rest) : out_(out), rest_(std::move(rest)) {}
  // The count is written when the object goes out of scope, behind the lines added until then.
  // With 25 mismatches, 20 are shown and the last line says "5 more".
  ~Mismatches() {
    if (count_ > kMismatchLines) out_.push_back(format("map: %zu more %s", count_ - kMismatchLines, rest_.c_str()));
  }
  void add(const std::string& text) {
    if (++count_ <= kMismatchLines) out_.push_back(cat("map: ", text));
  }

 private:
  std::vector<std::string>& out_;
  std::string rest_;
  size_t count_ = 0;
};

// A symbol name at one place: the module's own names first, then the map's.
struct NamedPlace {
  // Never empty for a place in the maps of symbols(), since an entry is made only by adding a name
  // to it. So names[0] can be taken without a check.
  std::vector<std::string> names;
};

// Holds references to the module and the file's bytes and a pointer to the map, null when there is
// none, so all of them must outlive it. The report is moved out at the end of run(), which makes a
// Builder good for one run.
class Builder {
 public:
  Builder(const Module& m, std::string_view bytes, const MapFile* map) : m_(m), bytes_(bytes), map_(map) {}
  SizeReport run(const std::string& file_name, const std::string& map_name);

 private:
  // An area's range in its image's offsets.
  struct Range {
    Area area;
    bool code;
    uint64_t lo, hi;
  };

  void blocks();
  void images();
  void read_map();
  void segments();
  void objects();
  void symbols();
  std::vector<Range> ranges() const;
  // `end` is exclusive. The data image counts with the uninitialised data that follows it in
  // memory. The lengths are the header's and not what the file holds, so images() must have run
  // before.
  bool fits_image(bool code, uint64_t end) const {
    return end <= (code ? code_length_ : data_length_ + r_.uninitialised_bytes);
  }

  const Module& m_;
  std::string_view bytes_;
  const MapFile* map_;
  SizeReport r_;
  uint64_t code_length_ = 0, data_length_ = 0;  // as the header gives them
  // From the map: the segment table lines that fit the images, the object
  // owning each line (kNone for none), and the load bases of the addresses.
  std::vector<const MapSegment*> lines_;
  // Runs parallel to `lines_`: entry i is the object that owns line i.
  std::vector<size_t> line_object_;
  // Index 1 is code, 0 is data. A base stays 0 when neither the module sections nor a public
  // settles it.
  uint32_t base_[2] = {0, 0};  // [code]
  std::vector<Span> object_pieces_[4];  // by Area: the object partition, for the symbols' objects
};

// Cuts the whole file by the module's block list. Each listed block gets one row, either for the
// bytes it counts or, when others claimed them all, a row of 0 bytes that says why.
void Builder::blocks() {
  const uint64_t size = m_.file_size;
  std::vector<Span> spans;
  std::vector<const Block*> listed;
  for (const Block& b : m_.blocks) {
    // Absent and empty blocks are left out, so an owner is an index into `listed` and not into
    // `m_.blocks`.
    if (!b.present || b.length == 0) continue;
    spans.push_back({b.offset, b.offset + b.length, listed.size()});
    listed.push_back(&b);
  }
  std::vector<Span> pieces = partition(spans, 0, size);
  std::vector<bool> counted(listed.size(), false);
  uint64_t last_end = 0;  // of the blocks, as far as the file holds them
  // The pieces are in file order, so the last one with an owner leaves its end here.
  for (const Span& p : pieces)
    if (p.owner != kNone) last_end = p.end;
  struct Placed {
    uint64_t at;
    size_t order;
    SizeRow row;
  };
  std::vector<Placed> rows;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Span& p = pieces[i];
    SizeRow row;
    row.offset = p.start;
    row.bytes = p.end - p.start;
    if (p.owner == kNone) {
      row.unnamed = true;
      // With blocks up to 900 in a file of 1000 bytes, the last 100 are "past the last block". If
      // no block claims a byte, `last_end` is 0 and the whole file is a gap.
      row.name = last_end != 0 && p.start >= last_end ? "past the last block" : "gap";
      bool zero = true;
      // Stops at the first byte that is not 0. The size of `bytes_` is tested as well, because the
      // limits of the piece come from the module's `file_size`.
      for (uint64_t q = p.start; q < p.end && q < bytes_.size() && zero; ++q) zero = bytes_[q] == 0;
      row.detail = zero ? "zero bytes" : "not zero";
    } else {
      const Block& b = *listed[p.owner];
      counted[p.owner] = true;
      row.name = b.kind;
      if (b.key == "stamped_data") row.name.append(" \"").append(b.stamp).append("\"");
      std::vector<std::string> notes;
      // The piece starts later than its block when an earlier block already claimed the front: a
      // block at 100 behind one that ends at 120 has its first 20 bytes counted above.
      if (p.start > b.offset)
        notes.push_back(format("its first %llu bytes are counted above",
                               static_cast<unsigned long long>(p.start - b.offset)));
      // The piece was clamped to the file, so the missing part is told here: offset 900 and length
      // 200 in a file of 1000 bytes leave 100 bytes outside.
      if (b.offset + b.length > size)
        notes.push_back(format("%llu bytes past the end of the file",
                               static_cast<unsigned long long>(b.offset + b.length - size)));
      for (const std::string& n : notes) row.detail.append(row.detail.empty() ? "" : "; ").append(n);
    }
    rows.push_back({p.start, i, std::move(row)});
  }
  // Blocks that count no byte: inside another block, or past the end.
  for (size_t i = 0; i < listed.size(); ++i) {
    if (counted[i]) continue;
    const Block& b = *listed[i];
    SizeRow row;
    row.name = b.kind;
    row.offset = b.offset;
    row.detail = format(b.offset >= size ? "%llu bytes, all past the end of the file" : "%llu bytes, all counted above",
                        static_cast<unsigned long long>(b.length));
    // The order number lies above those of all pieces, so at the same offset the block that counts
    // bytes comes first and the one that counts none behind it.
    rows.push_back({b.offset, pieces.size() + i, std::move(row)});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Placed& a, const Placed& b) {
    return a.at != b.at ? a.at < b.at : a.order < b.order;
  });
  for (Placed& p : rows) r_.blocks.push_back(std::move(p.row));
}

// Keeps two sizes apart: `code_length_` and `data_length_` are what the header promises,
// `code_bytes` and `data_bytes` in the report what the file really holds. They differ only when
// the file ends early.
void Builder::images() {
  const Header& h = m_.header;
  const uint64_t size = m_.file_size;
  code_length_ = h.field(kCodeImageLength);
  data_length_ = h.field(kDataImageLength);
  auto in_file = [&](const char* what, uint64_t offset, uint64_t length) -> uint64_t {
    // An offset at or past the end is handled first, as the subtraction would wrap. Offset 900 and
    // length 300 in a file of 1000 bytes leave 100.
    uint64_t have = offset < size ? std::min(length, size - offset) : 0;
    if (have < length)
      r_.problems.push_back(format("the %s runs past the end of the file: %llu of its %llu bytes are in it", what,
                                   static_cast<unsigned long long>(have), static_cast<unsigned long long>(length)));
    return have;
  };
  r_.code_bytes = in_file("code image", h.field(kCodeImageOffset), code_length_);
  r_.data_bytes = in_file("data image", h.field(kDataImageOffset), data_length_);
  uint64_t uninitialised = h.field(kUninitializedDataLength);
  if (uninitialised > kLargestImage) {
    r_.problems.push_back(format("the uninitialised data length %llu is larger than an image can be; %llu counted",
                                 static_cast<unsigned long long>(uninitialised),
                                 static_cast<unsigned long long>(kLargestImage)));
    // This data is not in the file, so the file's size cannot limit it as it limits the images;
    // the cap does that instead.
    uninitialised = kLargestImage;
  }
  r_.uninitialised_bytes = uninitialised;
}

// The uninitialised range starts at the header's data length, where the linker's offsets go on,
// and not where the file's data ends. With a file cut short, the offsets between the two are in no
// range. Without uninitialised data the third range is left out, while code and data are listed
// even when empty.
std::vector<Builder::Range> Builder::ranges() const {
  std::vector<Range> v = {{Area::Code, true, 0, r_.code_bytes}, {Area::Data, false, 0, r_.data_bytes}};
  if (r_.uninitialised_bytes)
    v.push_back({Area::Uninitialised, false, data_length_, data_length_ + r_.uninitialised_bytes});
  return v;
}

// The map's segment tables, objects and bases, as far as they fit the module.
void Builder::read_map() {
  const MapFile& map = *map_;
  for (const std::string& p : map.problems) r_.problems.push_back(cat("map: ", p));
  // The map's title is the module name the linker put in the header.
  if (!map.title.empty() && map.title != m_.header.module_name)
    r_.problems.push_back(cat("map: it is the map of ", quoted(map.title), ", not of ", quoted(m_.header.module_name)));
  if (map.segments.empty() && map.publics.empty())
    r_.problems.push_back("map: no segment table and no publics found: not a map of this linker");

  Mismatches outside(r_.problems, "segments that run past their image");
  for (const MapSegment& g : map.segments) {
    // Added in 64 bits: offset 0xFFFFFFF0 with length 0x20 gives 0x100000010, where 32 bits would
    // wrap to 0x10 and seem to fit.
    uint64_t end = uint64_t{g.offset} + g.length;
    if (!fits_image(g.code, end)) {
      outside.add(format("line %zu: the %s segment %s (%s, %u bytes) runs past the %s image (%llu bytes)", g.line,
                         g.code ? "code" : "data", quoted(g.name).c_str(), hex(g.offset).c_str(), g.length,
                         g.code ? "code" : "data",
                         static_cast<unsigned long long>(g.code ? code_length_ : data_length_ + r_.uninitialised_bytes)));
      // Only a line that starts outside its image is dropped. One that starts inside and runs past
      // the end is reported but kept, and partition() cuts it to size.
      if (g.offset >= (g.code ? code_length_ : data_length_ + r_.uninitialised_bytes)) continue;
    }
    lines_.push_back(&g);
  }
  // Sized once `lines_` is complete, since both share their indexes.
  line_object_.assign(lines_.size(), kNone);

  // The load bases: a module's segment line and a line of the segment table
  // of the same name and length differ by the base of their image. The base
  // most lines agree on is taken.
  // Lines by name and length; a name and length that many lines share
  // (a crafted map) takes part with its first few only, so the time stays
  // in proportion to the map.
  constexpr size_t kVotesPerLine = 16;
  std::map<std::pair<std::string, uint32_t>, std::vector<size_t>> by_name;
  for (size_t i = 0; i < lines_.size(); ++i) by_name[{lines_[i]->name, lines_[i]->length}].push_back(i);
  std::map<uint32_t, size_t> votes[2];
  for (const MapObject& o : map.objects)
    for (const MapModuleSegment& s : o.segments) {
      auto it = by_name.find({s.name, s.length});
      if (it == by_name.end()) continue;
      for (size_t n = 0; n < it->second.size() && n < kVotesPerLine; ++n) {
        const MapSegment* g = lines_[it->second[n]];
        // Unsigned 32-bit difference: a segment at address 0x3120 with table offset 0x120 votes
        // for base 0x3000. Same-named segments of other modules add stray votes, but those rarely
        // agree with each other.
        ++votes[g->code][s.address - g->offset];
      }
    }
  for (int code = 0; code < 2; ++code) {
    size_t best = 0;
    // The bases are visited in rising order and only a higher count replaces the best one, so a
    // tie goes to the lowest base.
    for (auto [base, n] : votes[code])
      if (n > best) {
        best = n;
        base_[code] = base;
      }
  }
  // Without module sections, the first public that names a symbol of the
  // module gives its image's base.
  for (int code = 0; code < 2; ++code) {
    // An image that got any vote keeps its result, so the publics are asked only for an image
    // without one.
    if (!votes[code].empty()) continue;
    bool found = false;
    for (const MapPublic& p : map.publics) {
      if (p.code != (code == 1) || found) continue;
      auto own = [&](bool in_code, uint32_t value, const std::string& n) {
        // The module's name is cut to 32 characters before comparing, because the map has cut its
        // own. A public at 0x3120 whose symbol has the value 0x120 gives the base 0x3000.
        if (!found && in_code == p.code && n.substr(0, 32) == p.name) {
          base_[code] = p.address - value;
          found = true;
        }
      };
      for (const DebugRecord& d : m_.tables.debug_records)
        if (d.kind == 0 || d.kind == 1) own(d.kind == 1, d.value, d.name);
      if (m_.tables.debug_records.empty())
        for (const Export& e : m_.tables.exports) own(e.in_code(), e.value(), e.name);
    }
  }

  // Each object's segment lines, found in the segment tables.
  Mismatches unmatched(r_.problems, "segment lines of modules that match no line of the segment tables");
  // `twice` collects file names that occur more than once when their folders are left out. Such
  // rows get the module name added so that they can be told apart.
  std::set<std::string> seen, twice;
  for (const MapObject& o : map.objects) {
    // Without a separator the search gives npos, and adding 1 wraps it to 0, so the whole name is
    // kept.
    std::string base = o.file.substr(o.file.find_last_of("/\\") + 1);
    if (!seen.insert(base).second) twice.insert(base);
  }
  // Lines not yet given to an object by image, offset, length and name
  // (the first line last, taken first).
  std::map<std::tuple<bool, uint32_t, uint32_t, std::string>, std::vector<size_t>> by_place;
  for (size_t i = lines_.size(); i-- > 0;)
    by_place[{lines_[i]->code, lines_[i]->offset, lines_[i]->length, lines_[i]->name}].push_back(i);
  for (size_t k = 0; k < map.objects.size(); ++k) {
    const MapObject& o = map.objects[k];
    SizeRow row;
    row.name = o.file.substr(o.file.find_last_of("/\\") + 1);
    if (twice.count(row.name) || row.name.empty()) row.name.append(cat("(", o.module, ")"));
    row.detail = o.module;
    // Rows are added in the order of `map.objects`, so `k` is an index into both lists. The owners
    // stored in `line_object_` depend on that.
    r_.objects.push_back(std::move(row));
    for (const MapModuleSegment& s : o.segments) {
      bool found = false;
      // A module's segment line does not say which image it belongs to, so code is tried first and
      // then data, each with its own base.
      for (int code = 1; code >= 0 && !found; --code) {
        auto it = by_place.find({code == 1, s.address - base_[code], s.length, s.name});
        if (it != by_place.end() && !it->second.empty()) {
          line_object_[it->second.back()] = k;
          // A line is taken out once it has an owner, so two objects with identical lines each get
          // one of their own.
          it->second.pop_back();
          found = true;
        }
      }
      if (!found)
        unmatched.add(format("line %zu: the segment %s of %s (at %s, %u bytes) is in neither segment table", s.line,
                             quoted(s.name).c_str(), quoted(r_.objects[k].name).c_str(), hex(s.address).c_str(),
                             s.length));
    }
  }
}

void Builder::segments() {
  // Without a map there is nothing to divide the images by, so each range becomes a single unnamed
  // row.
  if (!map_) {
    const char* names[] = {"code image", "data image", "uninitialised data"};
    for (const Range& a : ranges()) {
      SizeRow row;
      row.name = names[a.area == Area::Code ? 0 : a.area == Area::Data ? 1 : 2];
      row.area = a.area;
      row.offset = a.lo;
      row.bytes = a.hi - a.lo;
      row.unnamed = true;
      r_.segments.push_back(std::move(row));
    }
    return;
  }
  for (const Range& a : ranges()) {
    std::vector<Span> spans;
    for (size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i]->code == a.code)
        spans.push_back({lines_[i]->offset, uint64_t{lines_[i]->offset} + lines_[i]->length, i});
    // Made anew for each range, so a segment that reaches from the data image into the
    // uninitialised data gets a row in each. With a data length of 0xA0, a line at 0x80 of 0x40
    // bytes counts 0x20 in both.
    std::map<std::pair<std::string, std::string>, size_t> rows;  // name, class -> row
    for (const Span& p : partition(spans, a.lo, a.hi)) {
      std::string name = p.owner == kNone ? "[no segment]" : lines_[p.owner]->name;
      std::string class_name = p.owner == kNone ? "" : lines_[p.owner]->class_name;
      // Pieces of the same name and class share a row, whichever modules they come from. The value
      // is the index the new row is about to get, and its offset is that of the first piece.
      auto [it, fresh] = rows.try_emplace({name, class_name}, r_.segments.size());
      if (fresh) {
        SizeRow row;
        row.name = name;
        row.detail = class_name;
        row.area = a.area;
        row.offset = p.start;
        row.unnamed = p.owner == kNone;
        r_.segments.push_back(std::move(row));
      }
      r_.segments[it->second].bytes += p.end - p.start;
    }
  }
}

// Adds up the bytes of each object over the ranges. The rows already exist from read_map(); an
// object without any piece stays in the list with 0 bytes.
void Builder::objects() {
  if (!map_) return;
  // Declared outside the loop so that all ranges share one "[no object]" row, which is made only
  // when it is needed.
  size_t none = kNone;
  for (const Range& a : ranges()) {
    std::vector<Span> spans;
    // Lines without an owner are left out, so their bytes turn up as gaps and go to "[no object]".
    for (size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i]->code == a.code && line_object_[i] != kNone)
        spans.push_back({lines_[i]->offset, uint64_t{lines_[i]->offset} + lines_[i]->length, line_object_[i]});
    std::vector<Span> pieces = partition(spans, a.lo, a.hi);
    for (Span& p : pieces) {
      if (p.owner == kNone) {
        if (none == kNone) {
          none = r_.objects.size();
          SizeRow row;
          row.name = "[no object]";
          row.unnamed = true;
          r_.objects.push_back(std::move(row));
        }
        // Written back into the piece, because the pieces are kept for symbols(), where each owner
        // must be a valid row.
        p.owner = none;
      }
      // Taken only after the possible push_back above, which may move the rows in memory and leave
      // an earlier reference dangling.
      SizeRow& o = r_.objects[p.owner];
      uint64_t n = p.end - p.start;
      (a.area == Area::Code ? o.code_bytes : a.area == Area::Data ? o.data_bytes : o.uninitialised_bytes) += n;
    }
    object_pieces_[static_cast<int>(a.area)] = std::move(pieces);
  }
  // Uninitialised bytes stay out of the sum, since `bytes` is compared with the size of the file.
  for (SizeRow& o : r_.objects) o.bytes = o.code_bytes + o.data_bytes;
}

// Collects names by image and offset, the module's before the map's, then gives each place the
// bytes up to the next boundary. Needs the bases from read_map() and the pieces from objects().
void Builder::symbols() {
  // The names at each place of each image: the module's own (its debug
  // records, or its exports when it has none) first.
  std::map<uint64_t, NamedPlace> places[2];  // [code]
  std::map<std::pair<bool, std::string>, uint64_t> own;  // names cut as the map cuts them
  auto add_own = [&](bool code, uint64_t offset, const std::string& name) {
    places[code][offset].names.push_back(name);
    // For a name that occurs at several places the first one is kept as the place to compare with
    // the map.
    own.try_emplace({code, name.substr(0, 32)}, offset);
  };
  if (!m_.tables.debug_records.empty()) {
    for (const DebugRecord& d : m_.tables.debug_records)
      if (d.kind == 0 || d.kind == 1) add_own(d.kind == 1, d.value, d.name);
  } else {
    for (const Export& e : m_.tables.exports) add_own(e.in_code(), e.value(), e.name);
  }
  if (map_) {
    Mismatches moved(r_.problems, "publics at other places than the module's own names");
    Mismatches outside(r_.problems, "publics outside the images");
    std::set<std::tuple<bool, uint32_t, std::string>> done;  // listed by name and by address
    for (const MapPublic& p : map_->publics) {
      if (!done.insert({p.code, p.address, p.name}).second) continue;
      // The subtraction wraps in 32 bits, so an address below the base becomes a large offset,
      // which as a rule then fails the test against the image.
      uint64_t offset = static_cast<uint32_t>(p.address - base_[p.code]);
      // A public the module names itself is not added again. If the two disagree about its place,
      // that is reported and the module's place stands.
      if (auto it = own.find({p.code, p.name}); it != own.end()) {
        if (it->second != offset)
          moved.add(format("line %zu: the map puts %s at %s, the module at %s", p.line, quoted(p.name).c_str(),
                           place(p.code, offset).c_str(), place(p.code, it->second).c_str()));
        continue;
      }
      // One byte has to lie inside the image, so a public exactly at the end is outside.
      if (!fits_image(p.code, offset + 1)) {
        outside.add(format("line %zu: the public %s at %s lies outside the %s image", p.line, quoted(p.name).c_str(),
                           hex(p.address).c_str(), p.code ? "code" : "data"));
        continue;
      }
      places[p.code][offset].names.push_back(p.name);
    }
  }

  for (const Range& a : ranges()) {
    // A symbol reaches to the next symbol, the next end or start of a
    // segment, or the end of its area.
    std::set<uint64_t> bounds = {a.hi};
    for (const auto& [offset, names] : places[a.code])
      if (offset >= a.lo && offset < a.hi) bounds.insert(offset);
    for (const MapSegment* g : lines_)
      if (g->code == a.code) {
        // Both ends of each line count as boundaries, so a symbol does not spread over the filler
        // behind its segment. Clamping turns lines outside this area into its own limits, which do
        // no harm.
        bounds.insert(std::clamp<uint64_t>(g->offset, a.lo, a.hi));
        bounds.insert(std::clamp<uint64_t>(uint64_t{g->offset} + g->length, a.lo, a.hi));
      }
    const std::vector<Span>& pieces = object_pieces_[static_cast<int>(a.area)];
    uint64_t named = 0;
    for (const auto& [offset, at] : places[a.code]) {
      if (offset < a.lo || offset >= a.hi) continue;
      SizeRow row;
      row.name = at.names[0];
      row.area = a.area;
      row.offset = offset;
      // The area's end is always in the set, so a boundary above the offset exists. With symbols
      // at 0x100 and 0x140 and a segment that ends at 0x130, the first gets 0x30 bytes.
      row.bytes = *bounds.upper_bound(offset) - offset;
      named += row.bytes;
      // Finds the first piece that starts behind the offset, so the one before it holds the
      // symbol. Without a map there are no pieces, and the symbol gets no object.
      auto piece = std::upper_bound(pieces.begin(), pieces.end(), offset,
                                    [](uint64_t o, const Span& s) { return o < s.start; });
      if (piece != pieces.begin() && (piece - 1)->owner != kNone && !r_.objects[(piece - 1)->owner].unnamed) {
        row.object = (piece - 1)->owner;
        row.detail = r_.objects[row.object].name;
      }
      for (size_t i = 1; i < at.names.size(); ++i)
        if (at.names[i] != row.name) row.aliases.push_back(at.names[i]);
      r_.symbols.push_back(std::move(row));
    }
    // Bytes before the first symbol, or between the end of a segment and the next symbol, belong
    // to none. They are put into one row per area so that the listing still adds up; its offset is
    // only the start of the area.
    if (named < a.hi - a.lo) {
      SizeRow row;
      row.name = "[no symbol]";
      row.area = a.area;
      row.offset = a.lo;
      row.bytes = a.hi - a.lo - named;
      row.unnamed = true;
      r_.symbols.push_back(std::move(row));
    }
  }
}

SizeReport Builder::run(const std::string& file_name, const std::string& map_name) {
  r_.file_name = file_name;
  r_.map_name = map_ ? map_name : "";
  r_.file_size = m_.file_size;
  for (const Problem& p : m_.problems)
    if (p.unreadable) r_.problems.push_back(p.text);
  blocks();
  images();
  if (map_) read_map();
  segments();
  objects();
  symbols();
  // The block rows are not sorted by size, so they keep their file order.
  std::stable_sort(r_.segments.begin(), r_.segments.end(), largest_first);
  std::stable_sort(r_.symbols.begin(), r_.symbols.end(), largest_first);
  // Objects are sorted with their indexes kept for the symbols.
  std::vector<size_t> order(r_.objects.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const SizeRow &x = r_.objects[a], &y = r_.objects[b];
    if (x.bytes != y.bytes) return x.bytes > y.bytes;
    if (x.uninitialised_bytes != y.uninitialised_bytes) return x.uninitialised_bytes > y.uninitialised_bytes;
    return x.name < y.name;
  });
  std::vector<size_t> moved_to(order.size());
  std::vector<SizeRow> sorted;
  for (size_t i = 0; i < order.size(); ++i) {
    // Turns the order round into old index to new: with the order 2, 0, 1, old object 2 moves to
    // 0, 0 to 1 and 1 to 2. A symbol that pointed to 2 then points to 0.
    moved_to[order[i]] = i;
    sorted.push_back(std::move(r_.objects[order[i]]));
  }
  r_.objects = std::move(sorted);
  for (SizeRow& s : r_.symbols)
    if (s.object != kNone) s.object = moved_to[s.object];
  return std::move(r_);
}

// --- text -------------------------------------------------------------------

std::string percent(uint64_t bytes, uint64_t of) {
  // An empty file has no shares, so a dash stands in place of a division by 0.
  return of == 0 ? "-" : format("%.1f%%", static_cast<double>(bytes) * 100.0 / static_cast<double>(of));
}

std::string number(uint64_t v) { return format("%llu", static_cast<unsigned long long>(v)); }

// Rows of cells in aligned columns; the last column is not padded, and a
// cell wider than its column's cap pushes the rest of its row along.
class Table {
 public:
  // `right`: the columns aligned to the right (numbers).
  explicit Table(std::string right) : right_(std::move(right)) {}
  void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  // A line of its own across the table. It is stored as a single cell that starts with a line
  // break, the mark by which take() knows it.
  void text(std::string line) { rows_.push_back({cat("\n", line)}); }
  // Goes over the rows twice, since a column's width is known only when all its cells were seen.
  std::string take() const {
    std::vector<size_t> width;
    for (const auto& r : rows_)
      for (size_t c = 0; c < r.size(); ++c) {
        // Free lines must not widen the first column.
        if (r.size() == 1 && r[0][0] == '\n') continue;
        if (width.size() <= c) width.resize(c + 1, 0);
        // The cap of 28 keeps one long name from pushing the columns of all other rows apart.
        width[c] = std::max(width[c], std::min<size_t>(r[c].size(), 28));
      }
    std::string out;
    for (const auto& r : rows_) {
      if (r.size() == 1 && !r[0].empty() && r[0][0] == '\n') {
        out.append(cat("  ", r[0].substr(1), "\n"));
        continue;
      }
      std::string line;
      for (size_t c = 0; c < r.size(); ++c) {
        // A cell beyond the cap is wider than its column, and the plain difference would wrap to a
        // huge padding.
        size_t pad = r[c].size() < width[c] ? width[c] - r[c].size() : 0;
        // Columns past the end of `right_` are aligned to the left, so callers need to name only
        // the leading number columns.
        bool right = c < right_.size() && right_[c] == 'r';
        line += "  ";
        if (right) line.append(pad, ' ');
        line += r[c];
        if (!right && c + 1 < r.size()) line.append(pad, ' ');
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
    return out;
  }

 private:
  std::string right_;
  std::vector<std::vector<std::string>> rows_;
};

std::string image_text(Area a) { return a == Area::Code ? "code" : a == Area::Data ? "data" : "uninitialised"; }

}  // namespace

// The last return is reached only for a value outside the enumeration.
const char* area_name(Area a) {
  switch (a) {
    case Area::File: return "file";
    case Area::Code: return "code";
    case Area::Data: return "data";
    case Area::Uninitialised: return "uninitialised";
  }
  return "";
}

// Names come from the file or the map and may hold any byte, so a line break or control character
// could break up the output. A byte 0x0A is shown as \x0A, and a backslash is doubled so that it
// cannot be taken for such an escape.
std::string shown_name(const std::string& s) {
  std::string out;
  // As unsigned, bytes from 0x80 up print as two hex digits; a negative char would be widened to
  // eight.
  for (unsigned char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
    else out += format("\\x%02X", c);
  }
  return out;
}

// `map` may be null. The report then has no objects, its segments are the whole images, and its
// map name is empty.
SizeReport size_report(const Module& m, std::string_view bytes, const std::string& file_name, const MapFile* map,
                       const std::string& map_name) {
  return Builder(m, bytes, map).run(file_name, map_name);
}

std::string size_text(const SizeReport& r) {
  const uint64_t file = r.file_size;
  std::string out = shown_name(r.file_name) + ": " + number(file) + " bytes";
  if (!r.map_name.empty()) out.append(cat("; segments, objects and publics from ", shown_name(r.map_name)));
  out += "\n";

  out += "\nFile blocks\n";
  Table blocks("rrr");
  blocks.row({"Offset", "Bytes", "File", "Block"});
  uint64_t total = 0;
  for (const SizeRow& b : r.blocks) {
    std::string name = shown_name(b.name);
    if (!b.detail.empty()) name.append(cat(" (", b.detail, ")"));
    blocks.row({hex(b.offset), number(b.bytes), percent(b.bytes, file), name});
    total += b.bytes;
  }
  // The block rows are a partition of the file, so this total equals its size however the blocks
  // overlap.
  blocks.row({"", number(total), percent(total, file), "the file"});
  out += blocks.take();

  const uint64_t images = r.code_bytes + r.data_bytes;
  // A listing of the images' file bytes, then the uninitialised data apart.
  auto listing = [&](const char* title, const std::vector<SizeRow>& rows, const std::vector<std::string>& heads,
                     auto cells) {
    out += format("\n%s (code and data images: %llu bytes, %s of the file)\n", title,
                  static_cast<unsigned long long>(images), percent(images, file).c_str());
    Table t("rr");
    t.row(heads);
    uint64_t sum = 0;
    bool uninitialised = false;
    for (const SizeRow& row : rows) {
      if (row.area == Area::Uninitialised) {
        uninitialised = true;
        continue;
      }
      std::vector<std::string> c = {number(row.bytes), percent(row.bytes, file)};
      cells(row, c);
      t.row(std::move(c));
      sum += row.bytes;
    }
    std::vector<std::string> last = {number(sum), percent(sum, file)};
    // Fills up with empty cells so that "total" lands in the last column: five heads give sum,
    // share, two empty cells and "total".
    last.resize(heads.size() - 1);
    last.push_back("total");
    t.row(std::move(last));
    if (uninitialised) {
      t.text(format("Uninitialised data, in the loaded image only (%llu bytes):",
                    static_cast<unsigned long long>(r.uninitialised_bytes)));
      for (const SizeRow& row : rows) {
        if (row.area != Area::Uninitialised) continue;
        // A dash in the File column, since these bytes take no room in the file.
        std::vector<std::string> c = {number(row.bytes), "-"};
        cells(row, c);
        t.row(std::move(c));
      }
    }
    out += t.take();
  };

  listing("Segments", r.segments, {"Bytes", "File", "Image", "Segment", "Class"},
          [](const SizeRow& row, std::vector<std::string>& c) {
            c.push_back(image_text(row.area));
            c.push_back(shown_name(row.name));
            c.push_back(shown_name(row.detail));
          });
  // The empty map name stands for "no map"; Builder::run() clears it when none was given.
  if (r.map_name.empty()) {
    out += "\nObjects: the module does not name them; give the linker's map (--map)\n";
  } else {
    out += format("\nObjects (code and data images: %llu bytes, %s of the file)\n",
                  static_cast<unsigned long long>(images), percent(images, file).c_str());
    bool uninitialised = r.uninitialised_bytes != 0;
    // The column for uninitialised data exists only when there is some. Alignment, heads, rows and
    // total all follow this flag and must keep the same number of cells.
    Table t(uninitialised ? "rrrrr" : "rrrr");
    std::vector<std::string> heads = {"Bytes", "File", "Code", "Data"};
    if (uninitialised) heads.push_back("Uninit");
    heads.push_back("Object");
    t.row(heads);
    uint64_t sum = 0, code = 0, data = 0, bss = 0;
    for (const SizeRow& o : r.objects) {
      std::vector<std::string> c = {number(o.bytes), percent(o.bytes, file), number(o.code_bytes), number(o.data_bytes)};
      if (uninitialised) c.push_back(number(o.uninitialised_bytes));
      c.push_back(shown_name(o.name));
      t.row(std::move(c));
      sum += o.bytes;
      code += o.code_bytes;
      data += o.data_bytes;
      bss += o.uninitialised_bytes;
    }
    std::vector<std::string> c = {number(sum), percent(sum, file), number(code), number(data)};
    if (uninitialised) c.push_back(number(bss));
    c.push_back("total");
    t.row(std::move(c));
    out += t.take();
  }
  const bool objects = !r.map_name.empty();
  listing("Symbols", r.symbols,
          objects ? std::vector<std::string>{"Bytes", "File", "Place", "Object", "Symbol"}
                  : std::vector<std::string>{"Bytes", "File", "Place", "Symbol"},
          [objects](const SizeRow& row, std::vector<std::string>& c) {
            // An unnamed row collects bytes from all over its area, so it shows the image and not
            // an offset.
            c.push_back(row.unnamed ? image_text(row.area) : place(row.area == Area::Code, row.offset));
            if (objects) c.push_back(shown_name(row.detail));
            std::string name = shown_name(row.name);
            // Puts the aliases behind the name in one pair of brackets: A with the aliases B and C
            // becomes "A (also B, C)".
            for (size_t i = 0; i < row.aliases.size(); ++i)
              name.append(i == 0 ? " (also " : ", ")
                  .append(shown_name(row.aliases[i]))
                  .append(i + 1 == row.aliases.size() ? ")" : "");
            c.push_back(std::move(name));
          });
  if (!r.problems.empty()) {
    out += "\nProblems\n";
    for (const std::string& p : r.problems) out.append(cat("  ", p, "\n"));
  }
  return out;
}

}  // namespace doriduz::krx
