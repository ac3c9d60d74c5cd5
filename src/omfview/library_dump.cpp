// The library dump: the header, the members found by the walk over the
// pages (each dumped by dump_object on its own bytes), the end record and
// the dictionary's blocks, with the checks that tie the dictionary to the
// members in both directions.
#include "omfview/library_dump.h"

#include <set>
#include <vector>

#include "common/bytes.h"
#include "common/format.h"
#include "omflib/library.h"
#include "omfview/library_members.h"

namespace doriduz::omf {

namespace {

using librarian::LibraryLayout;
using librarian::Member;
using librarian::printable;
using omflib::kBuckets;
using omflib::kDictionaryBlockSize;

// Turns a library held in memory into dump text plus a count of malformed parts, the members'
// records and a list of problems. run calls header, members and dictionary in that order, and the
// order matters: header fills layout_, which the other two read, and members fills member_pages_,
// against which block checks the dictionary's entries. Each step appends to the shared out_,
// malformed_ and problems_, which run moves into the result at the end, so one printer serves one
// run.
class LibraryPrinter {
 public:
  LibraryPrinter(const uint8_t* data, size_t size, const DumpOptions& options)
      : data_(data), size_(size), options_(options) {}

  DumpResult run(const std::string& file_name);

 private:
  // Offsets are counted from the start of the library. The same line goes into the dump and,
  // without its newline, into problems_.
  void malformed(uint64_t offset, const std::string& text) {
    std::string mark = format("malformed at %06llX: ", static_cast<unsigned long long>(offset));
    mark += text;
    out_ += mark;
    out_ += '\n';
    problems_.push_back(std::move(mark));
    ++malformed_;
  }
  bool header();
  void member(size_t number, uint32_t offset, size_t length, const std::string& name);
  void members();
  void dictionary();
  void block(uint16_t number, const omflib::Dictionary& lookup);
  void publics_in_dictionary(const omflib::Dictionary& lookup);
  bool may_look_up();

  const uint8_t* data_;
  size_t size_;
  // A reference: the caller's options must outlive the printer.
  const DumpOptions& options_;
  LibraryLayout layout_;
  std::set<uint32_t> member_pages_;
  uint64_t lookup_cost_ = 0;  // the most buckets one look-up may probe
  // Probes charged so far, shared by the checks of both directions.
  uint64_t lookup_spent_ = 0;
  size_t lookups_skipped_ = 0;
  std::string out_;
  int malformed_ = 0;
  std::vector<DumpedRecord> records_;  // every member's, in file order
  std::vector<std::string> problems_;
};

// The header line; false when the header is too damaged to walk the pages.
bool LibraryPrinter::header() {
  layout_ = librarian::walk_library(data_, size_);
  const auto fault = layout_.header_fault;
  if (fault == omflib::LibraryFault::NotALibrary) {
    malformed(0, "the library header record ends before its fields");
    return false;
  }
  if (fault == omflib::LibraryFault::BadPageSize) {
    // The length field sits at offset 1, after the type byte: a length of 509 gives pages of 512
    // bytes.
    malformed(1, format("page size %u (the header's record length + 3): not a power of two from 16 to 32768",
                        load_le16(data_ + 1) + 3u));
    return false;
  }
  const omflib::LibraryHeader& h = layout_.header;
  // Byte 9 is the flags byte: it follows the type (1 byte), the length (2), the dictionary offset
  // (4) and the block count (2).
  out_ += format("000000  library header, page size %u, dictionary at 0x%06X, %u blocks, flags 0x%02X (%s)\n",
                 h.page_size, h.dictionary_offset, h.dictionary_blocks, data_[9],
                 h.case_sensitive ? "names case-sensitive" : "names without case");
  // Still returns true after this fault: the page size is good, so the members can be dumped, and
  // dictionary() leaves by itself.
  if (fault == omflib::LibraryFault::DictionaryPastEnd)
    malformed(3, h.dictionary_blocks == 0 ? std::string("the dictionary has no blocks")
                                          : format("the dictionary runs past the end of the file (%zu bytes)", size_));
  return true;
}

void LibraryPrinter::member(size_t number, uint32_t offset, size_t length, const std::string& name) {
  const uint32_t page = layout_.header.page_size;
  out_ += format("\nmember %zu at page %u (offset 0x%06X), %zu bytes: ", number, offset / page, offset, length) +
          printable(name) + "\n";
  // A copy, so that base can change for each member: it makes dump_object print offsets within the
  // library instead of within the member.
  DumpOptions o = options_;
  o.base = offset;
  o.title = false;
  DumpResult r = dump_object(data_ + offset, length, name, o);
  out_ += r.text;
  malformed_ += r.malformed;
  for (DumpedRecord& d : r.records) {
    d.member = name;
    records_.push_back(std::move(d));
  }
  problems_.insert(problems_.end(), r.problems.begin(), r.problems.end());
}

void LibraryPrinter::members() {
  size_t number = 0;
  for (const Member& m : layout_.members) {
    member(++number, m.offset, m.bytes.size(), m.name);
    // Dictionary entries hold page numbers, not offsets: with 512-byte pages, a member at 0x400 is
    // page 2.
    member_pages_.insert(m.offset / layout_.header.page_size);
  }
  // 0 can stand for "none" because the header record occupies offset 0. The broken member is
  // dumped from its start up to members_end, so its records show where the damage lies;
  // read_module is called here only for the name.
  if (layout_.broken_member != 0) {
    Member damaged;
    size_t length = 0;
    const uint32_t at = layout_.broken_member;
    librarian::read_module(data_ + at, layout_.members_end - at, at, "", damaged, length);
    member(++number, at, layout_.members_end - at, damaged.name);
  }
  out_ += "\n";
  // Ends only this step: run still goes on to the dictionary.
  if (!layout_.ended) {
    malformed(layout_.fault_offset, layout_.fault + "; the walk over the members stops here");
    return;
  }
  const uint32_t e = layout_.end_offset;
  if (e + 3 > size_)
    malformed(e, "the end record (0xF1) ends before its length");
  else
    out_ += format("%06X  library end record, length %u\n", e, load_le16(data_ + e + 1));
}

void LibraryPrinter::block(uint16_t number, const omflib::Dictionary& lookup) {
  // Widened to 64 bits before the sum, since a 32-bit offset plus up to 65,534 blocks of 512 bytes
  // can pass 4 GB.
  const uint64_t start = uint64_t{layout_.header.dictionary_offset} + uint64_t{number} * kDictionaryBlockSize;
  const uint8_t* b = data_ + start;
  out_ += format("block %u: ", number) +
          (b[kBuckets] == omflib::kBlockFull ? std::string("full") : format("free space at 0x%03X", b[kBuckets] * 2u)) +
          "\n";
  for (uint8_t bucket = 0; bucket < kBuckets; ++bucket) {
    if (b[bucket] == 0) continue;
    const uint32_t at = b[bucket] * 2u;
    // The first place for an entry is 38, after the 37 buckets and the free-space byte. An entry
    // takes its length byte, the name and 2 page bytes: at 500 a 9-byte name ends exactly at 512
    // and passes, a 10-byte one does not. The offset is at most 510, so reading the length byte
    // stays inside the block.
    if (at < kBuckets + 1 || at + 1 + b[at] + 2 > kDictionaryBlockSize) {
      malformed(start + bucket, format("bucket %u of block %u points at 0x%03X: no whole entry there", bucket, number, at));
      continue;
    }
    const std::string name(reinterpret_cast<const char*>(b + at + 1), b[at]);
    const uint16_t page = load_le16(b + at + 1 + b[at]);
    out_ += format("  bucket %2u: \"", bucket) + printable(name) + format("\" -> page %u\n", page);
    // Pages are checked against the members only when the walk found them all.
    if (layout_.ended && !member_pages_.count(page)) malformed(start + at, format("page %u starts no member", page));
    if (!may_look_up()) continue;
    uint16_t found = 0;
    // Finding the name at another page means that an entry earlier on the probe path hides this
    // one.
    const auto result = lookup.find(name, found);
    if (result != omflib::Dictionary::Result::Found)
      malformed(start + at, "the dictionary's look-up does not find this name");
    else if (found != page)
      malformed(start + at, format("the dictionary's look-up finds this name at page %u", found));
  }
}

// A look-up goes on through full blocks: in a dictionary of many full
// blocks each one may probe every bucket of them. The checks stop when the
// probes they may still take would pass a bound, so the dump's time follows
// the file's size.
bool LibraryPrinter::may_look_up() {
  constexpr uint64_t kLookupBudget = 20'000'000;
  // Charges the worst case, not the probes really made. As the cost is the same for each look-up,
  // once one is refused all later ones are too.
  if (lookup_spent_ + lookup_cost_ > kLookupBudget) {
    ++lookups_skipped_;
    return false;
  }
  lookup_spent_ += lookup_cost_;
  return true;
}

// The reverse check, from members to dictionary. Only presence counts: the page is not compared,
// since a name that several members define may be entered for just one of them. A damaged result
// is reported as missing too.
void LibraryPrinter::publics_in_dictionary(const omflib::Dictionary& lookup) {
  for (const Member& m : layout_.members) {
    for (const std::string& name : m.publics) {
      uint16_t page = 0;
      // The budget is asked first, so a refused look-up is skipped without being reported as
      // missing.
      if (may_look_up() && lookup.find(name, page) != omflib::Dictionary::Result::Found)
        malformed(m.offset, "the public \"" + printable(name) + "\" of member " + printable(m.name) +
                                " is not in the dictionary");
    }
  }
}

void LibraryPrinter::dictionary() {
  // Any header fault stops here, including a dictionary past the end of the file, because the
  // block reads below do not check the file's size.
  if (layout_.header_fault != omflib::LibraryFault::None) return;
  const omflib::LibraryHeader& h = layout_.header;
  out_ += format("\n%06X  dictionary, %u blocks\n", h.dictionary_offset, h.dictionary_blocks);
  const omflib::Dictionary lookup(data_ + h.dictionary_offset, h);
  uint64_t full = 0;
  for (uint16_t number = 0; number < h.dictionary_blocks; ++number)
    full += data_[h.dictionary_offset + size_t{number} * kDictionaryBlockSize + kBuckets] == omflib::kBlockFull;
  // Must be set before block() runs, which already spends from the budget. With 3 full blocks a
  // look-up may probe those and one more: 37 * 4 = 148 buckets, so 135,135 look-ups fit the
  // budget.
  lookup_cost_ = uint64_t{kBuckets} * (full + 1);
  for (uint16_t number = 0; number < h.dictionary_blocks; ++number) block(number, lookup);
  publics_in_dictionary(lookup);
  if (lookups_skipped_)
    out_ += format("(%zu look-ups not checked: the dictionary has %llu full blocks)\n", lookups_skipped_,
                   static_cast<unsigned long long>(full));
}

DumpResult LibraryPrinter::run(const std::string& file_name) {
  out_ = format("%s: library, %zu bytes\n", file_name.c_str(), size_);
  if (header()) {
    members();
    dictionary();
  }
  // The total includes the malformed parts dump_object counted inside the members.
  if (malformed_) out_ += format("%d malformed parts\n", malformed_);
  return {std::move(out_), malformed_, std::move(records_), std::move(problems_)};
}

}  // namespace

DumpResult dump_library(const uint8_t* data, size_t size, const std::string& file_name, const DumpOptions& options) {
  return LibraryPrinter(data, size, options).run(file_name);
}

}  // namespace doriduz::omf
