// The hex dump and the disassembly of a module's images, marked with the
// names and places of its tables.
#include "disasm/listing.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "common/bytes.h"
#include "common/format.h"
#include "disasm/disassemble.h"
#include "krxfile/dump.h"

namespace doriduz::disasm {

namespace {

using krx::kCodeImageLength;
using krx::kCodeImageOffset;
using krx::kDataImageLength;
using krx::kDataImageOffset;
using krx::kUninitializedDataLength;

const char* image_name(bool code) { return code ? "code" : "data"; }

// The target of a relative call or jump of `length` bytes at `at` (CALL and
// JMP rel32, JMP rel8, Jcc rel8 and rel32, LOOP and JECXZ): true and `to` set
// when the instruction is one; one with a prefix is left alone.
bool branch_target(const uint8_t* code, size_t length, uint32_t at, uint32_t& to) {
  uint8_t op = code[0];
  bool near32 = (op == 0xE8 || op == 0xE9) && length == 5;
  bool jcc32 = op == 0x0F && length == 6 && (code[1] & 0xF0) == 0x80;
  bool short8 = (op == 0xEB || (op & 0xF0) == 0x70 || (op >= 0xE0 && op <= 0xE3)) && length == 2;
  if (!near32 && !jcc32 && !short8) return false;
  uint32_t distance = short8 ? static_cast<uint32_t>(static_cast<int8_t>(code[1]))
                             : load_le32(code + length - 4);
  to = at + static_cast<uint32_t>(length) + distance;
  return true;
}

// A name as it stands in a listing: as it is when it is one word of
// printable characters, else quoted with escapes.
std::string shown(const std::string& name) {
  bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; });
  return plain ? name : krx::quoted(name);
}

// A mark at an image offset: a label line ("Api:", "export PFX@Api:") or a
// note on the place it lies in ("reloc: data image", "import Print").
struct Mark {
  uint32_t offset = 0;
  std::string text;
};

// One image of the module: where it lies, how much of it the file holds,
// and its marks in offset order.
struct Image {
  bool code = false;
  uint64_t file_offset = 0;
  uint32_t length = 0;   // as the header gives it
  uint32_t present = 0;  // the bytes of it that the file holds
  uint64_t extent = 0;   // with the uninitialised data behind a data image
  const uint8_t* bytes = nullptr;
  std::vector<Mark> labels;
  std::vector<Mark> places;
  std::vector<Mark> names;  // the names alone, for the target of a relocation
};

class Lister {
 public:
  Lister(const krx::Module& m, std::string_view bytes, const std::string& file_name, const ListingOptions& o,
         const std::function<void(const std::string&)>& line)
      : m_(m), bytes_(bytes), file_name_(file_name), o_(o), line_(line) {}
  bool run();

 private:
  void problem(const std::string& text) { problems_.push_back(text); }
  void lay_out(Image& image, bool code);
  void gather_names();
  void gather_places();
  std::string target(const Image& image, uint32_t offset) const;
  bool name_at(const Image& image, uint32_t offset, std::string& name) const;
  void hex_dump(const Image& image);
  void disassembly(const Image& image);
  static void sort(std::vector<Mark>& marks) {
    std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.offset < b.offset; });
  }

  const krx::Module& m_;
  std::string_view bytes_;
  const std::string& file_name_;
  const ListingOptions& o_;
  const std::function<void(const std::string&)>& line_;
  Image code_, data_;
  size_t map_names_ = 0;
  std::vector<std::string> problems_;
};

void Lister::lay_out(Image& image, bool code) {
  const krx::Header& h = m_.header;
  image.code = code;
  image.file_offset = h.field(code ? kCodeImageOffset : kDataImageOffset);
  image.length = h.field(code ? kCodeImageLength : kDataImageLength);
  uint64_t in_file = image.file_offset < bytes_.size() ? bytes_.size() - image.file_offset : 0;
  image.present = static_cast<uint32_t>(std::min<uint64_t>(image.length, in_file));
  image.extent = uint64_t{image.length} + (code ? 0 : h.field(kUninitializedDataLength));
  image.bytes = reinterpret_cast<const uint8_t*>(bytes_.data()) + (image.present ? image.file_offset : 0);
  if (image.present < image.length)
    problem(format("the %s image (%u bytes at 0x%08llX) passes the end of the file: its last %u bytes are not shown",
                   image_name(code), image.length, static_cast<unsigned long long>(image.file_offset),
                   image.length - image.present));
}

// Labels: the debug records' names, then the map's publics that the module
// does not name itself, then the exports, each in table order at one offset.
void Lister::gather_names() {
  const krx::Tables& t = m_.tables;
  std::vector<ImageName> known;
  for (const krx::DebugRecord& d : t.debug_records)
    if (d.kind == 0 || d.kind == 1) known.push_back({d.kind == 1, d.value, d.name});
  size_t debug_names = known.size();
  for (const krx::Export& e : t.exports) known.push_back({e.in_code(), e.value(), e.name});
  std::vector<ImageName> publics;
  if (!o_.map_name.empty())
    publics = place_map_publics(o_.map_publics, known, code_.length,
                                static_cast<uint32_t>(std::min<uint64_t>(data_.extent, UINT32_MAX)));
  map_names_ = publics.size();

  auto add = [&](const ImageName& n, bool is_export, const char* what) {
    Image& image = n.code ? code_ : data_;
    // A name may stand at the very end of its image (a label behind the last byte).
    if (n.offset > image.extent) {
      problem(format("%s %s (%s:0x%08X) lies outside the %s image: not shown", what, shown(n.name).c_str(),
                     image_name(n.code), n.offset, image_name(n.code)));
      return;
    }
    std::string label = is_export ? "export " : "";
    label.append(shown(n.name)).append(":");
    image.labels.push_back({n.offset, label});
    image.names.push_back({n.offset, shown(n.name)});
  };
  for (size_t i = 0; i < debug_names; ++i) add(known[i], false, "debug record");
  for (const ImageName& p : publics) add(p, false, "map public");
  for (size_t i = debug_names; i < known.size(); ++i) add(known[i], true, "export");
  for (Image* image : {&code_, &data_}) {
    sort(image->labels);
    sort(image->names);
  }
}

// An offset of an image with the name at or below it: "0x00000004 hello",
// "0x00000008 table+0x4"; the offset alone when no name lies below it.
std::string Lister::target(const Image& image, uint32_t offset) const {
  std::string s = format("0x%08X", offset);
  std::string name;
  if (offset <= image.extent && name_at(image, offset, name)) s.append(" ").append(name);
  return s;
}

// The name at or below an image offset, "Api" or "table+0x4"; false when
// no name lies below it.
bool Lister::name_at(const Image& image, uint32_t offset, std::string& name) const {
  auto after = std::upper_bound(image.names.begin(), image.names.end(), offset,
                                [](uint32_t o, const Mark& n) { return o < n.offset; });
  if (after == image.names.begin()) return false;
  auto best = after - 1;
  while (best != image.names.begin() && (best - 1)->offset == best->offset) --best;
  name = best->text;
  if (offset != best->offset) name += format("+0x%X", offset - best->offset);
  return true;
}

// Places: each relocation with the place it points to (the dword stored
// there is the offset in the target image), each import place with its name.
void Lister::gather_places() {
  const krx::Tables& t = m_.tables;
  auto inside = [&](bool code, uint32_t offset, const char* what) {
    const Image& image = code ? code_ : data_;
    if (uint64_t{offset} + 4 <= image.length) return true;
    problem(format("%s place %s:0x%08X lies outside the %s image (%u bytes): not followed", what, image_name(code),
                   offset, image_name(code), image.length));
    return false;
  };
  for (const krx::Relocation& r : t.relocations) {
    if (!inside(r.place_in_code(), r.offset(), "relocation")) continue;
    Image& image = r.place_in_code() ? code_ : data_;
    std::string text = format("reloc: %s image", image_name(r.target_in_code()));
    if (r.offset() + 4 <= image.present)
      text.append(" -> ").append(target(r.target_in_code() ? code_ : data_, load_le32(image.bytes + r.offset())));
    image.places.push_back({r.offset(), text});
  }
  for (const krx::Import& imp : t.imports)
    for (const krx::ImportPlace& p : imp.places)
      if (inside(p.in_code(), p.offset(), "import"))
        (p.in_code() ? code_ : data_).places.push_back({p.offset(), format("import %s", shown(imp.name).c_str())});
  sort(code_.places);
  sort(data_.places);
}

// Rows of 16 bytes with their characters; under each row the labels and
// places that lie in it. Uninitialised data that the header adds behind the
// data image is not in the file and shows as one line.
void Lister::hex_dump(const Image& image) {
  line_("");
  line_(format("%s image: %u bytes at file offset 0x%08llX", image.code ? "Code" : "Data", image.length,
               static_cast<unsigned long long>(image.file_offset)));
  uint32_t uninitialised = image.code ? 0 : m_.header.field(kUninitializedDataLength);
  size_t label = 0, place = 0;
  // The marks before `end`, labels first at one offset.
  auto marks = [&](uint64_t end) {
    while ((label < image.labels.size() && image.labels[label].offset < end) ||
           (place < image.places.size() && image.places[place].offset < end)) {
      bool take_label = label < image.labels.size() &&
                        (place >= image.places.size() || image.labels[label].offset <= image.places[place].offset);
      const Mark& mk = take_label ? image.labels[label++] : image.places[place++];
      line_(format("            %08X  %s", mk.offset, mk.text.c_str()));
    }
  };
  for (uint64_t row = 0; row < image.present; row += 16) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(16, image.present - row));
    std::string s = format("  %08llX ", static_cast<unsigned long long>(row));
    std::string chars;
    for (uint32_t i = 0; i < 16; ++i) {
      if (i == 8) s += ' ';
      if (i < n) {
        uint8_t b = image.bytes[row + i];
        s += format(" %02x", b);
        chars += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
      } else {
        s += "   ";
      }
    }
    line_(s + "  " + chars);
    marks(row + n);
  }
  if (image.present < image.length)
    line_(format("  %08X  the file ends here: the last %u bytes of the image are missing", image.present,
                 image.length - image.present));
  if (uninitialised)
    line_(format("  %08X  %u bytes of uninitialised data: not in the file, zero when loaded", image.length,
                 uninitialised));
  marks(std::numeric_limits<uint64_t>::max());  // behind the bytes shown
}

// One line per instruction: offset, bytes, text, and after a ';' the places
// that begin in its bytes. Bytes that are no instruction are each a `.byte`
// line and decoding goes on behind them. A label never lies inside an
// instruction: an instruction that would run over a label is shown as
// `.byte` up to the label, and decoding starts again there.
void Lister::disassembly(const Image& image) {
  line_("");
  line_(format("Disassembly of the code image (32-bit): %u bytes at file offset 0x%08llX", image.length,
               static_cast<unsigned long long>(image.file_offset)));
  Disassembler decoder;
  size_t label = 0, place = 0;
  auto emit = [&](uint32_t at, uint32_t length, const std::string& text) {
    std::string s = format("  %08X  %-23s  %s", at, hex_bytes(image.bytes + at, length).c_str(), text.c_str());
    std::string notes;
    for (; place < image.places.size() && image.places[place].offset < uint64_t{at} + length; ++place)
      notes.append(notes.empty() ? "" : "; ").append(image.places[place].text);
    if (!notes.empty()) {
      if (s.size() < 64) s.resize(64, ' ');
      s.append("  ; ").append(notes);
    }
    line_(s);
  };
  auto bytes_text = [&](uint32_t at, uint32_t length) {
    std::string s = ".byte";
    for (uint32_t i = 0; i < length; ++i) s += format(i ? ", 0x%02x" : " 0x%02x", image.bytes[at + i]);
    return s;
  };
  uint32_t at = 0;
  while (at < image.present) {
    for (; label < image.labels.size() && image.labels[label].offset <= at; ++label)
      line_(image.labels[label].text);
    uint64_t next_label = label < image.labels.size() ? image.labels[label].offset : UINT64_MAX;
    size_t length = 0;
    std::string text = decoder.decode(image.bytes + at, image.present - at, at, length);
    if (length == 0) {
      emit(at, 1, bytes_text(at, 1));
      at += 1;
    } else if (at + length > next_label) {
      uint32_t cut = static_cast<uint32_t>(next_label - at);
      emit(at, cut, bytes_text(at, cut));
      at += cut;
    } else {
      // A call or jump within the image names its target, unless a place of
      // the tables lies in it (an import's field holds no distance).
      bool placed = place < image.places.size() && image.places[place].offset < uint64_t{at} + length;
      uint32_t to = 0;
      std::string name;
      if (!placed && branch_target(image.bytes + at, length, at, to) && to <= image.length &&
          name_at(image, to, name))
        text.append(" <").append(name).append(">");
      emit(at, static_cast<uint32_t>(length), text);
      at += static_cast<uint32_t>(length);
    }
  }
  for (; label < image.labels.size(); ++label) line_(image.labels[label].text);  // at the image's end
}

bool Lister::run() {
  line_(format("%s: module file, %llu bytes", file_name_.c_str(), static_cast<unsigned long long>(m_.file_size)));
  for (const krx::Problem& p : m_.problems)
    if (p.unreadable) problem(p.text);
  if (m_.file_size < krx::kFixedPartLength) {
    problem("the file is too short to have images");
  } else {
    lay_out(code_, true);
    lay_out(data_, false);
    gather_names();
    gather_places();
    if (!o_.map_name.empty())
      line_(format("Names from %s: %zu public%s", o_.map_name.c_str(), map_names_, map_names_ == 1 ? "" : "s"));
    if (o_.hex_code) hex_dump(code_);
    if (o_.hex_data) hex_dump(data_);
    if (o_.disassemble) {
      if (disassembler_available())
        disassembly(code_);
      else
        problem("no disassembly: this krxdump was built without the disassembler (capstone)");
    }
  }
  if (!problems_.empty()) {
    line_("");
    line_("Problems");
    for (const std::string& p : problems_) line_(format("  %s", p.c_str()));
  }
  return problems_.empty();
}

}  // namespace

bool list_module(const krx::Module& m, std::string_view bytes, const std::string& file_name,
                 const ListingOptions& options, const std::function<void(const std::string&)>& line) {
  return Lister(m, bytes, file_name, options, line).run();
}

}  // namespace doriduz::disasm
