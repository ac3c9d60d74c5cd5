// OMF library header, dictionary look-up and the writing of a library.
#include "omflib/library.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace doriduz::omflib {

namespace {

// The operand is widened to int, so the bits shifted past bit 15 survive until the cast drops
// them; the other shift has already brought them round.
uint16_t rol16(uint16_t v, int n) { return static_cast<uint16_t>(v << n | v >> (16 - n)); }
uint16_t ror16(uint16_t v, int n) { return static_cast<uint16_t>(v >> n | v << (16 - n)); }

// The top byte is made unsigned before its shift: as an int, a byte of 0x80 or more would be moved
// into the sign bit.
uint32_t load_le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Changes ASCII letters only and ignores the locale, so names with other bytes compare the same on
// every machine.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_prime(uint32_t n) {
  if (n < 2) return false;
  for (uint32_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

}  // namespace

// Walks the name from both ends at once. Each character is ORed with 0x20, so "Main" and "MAIN"
// share one probe path and only the name comparison tells them apart. For "AB" block_x comes to
// 0xE9 and block_d to 0x1E9; with 3 blocks that is a start at block 2 and a step of 0, which is
// raised to 1.
DictionaryHash dictionary_hash(std::string_view name, uint16_t blocks) {
  const size_t n = name.size();
  uint16_t block_x = static_cast<uint16_t>(n | 0x20), bucket_d = static_cast<uint16_t>(n | 0x20);
  uint16_t block_d = 0, bucket_x = 0;
  for (size_t i = 0; i < n; ++i) {
    uint16_t c = static_cast<uint8_t>(name[n - 1 - i]) | 0x20;  // from the back
    bucket_x = ror16(bucket_x, 2) ^ c;
    block_d = rol16(block_d, 2) ^ c;
    // The walk from the front leaves out the name's last character, while the one from the back
    // takes them all. Reader and writer must agree on this, or names land where no search looks.
    if (i == n - 1) break;
    c = static_cast<uint8_t>(name[i]) | 0x20;  // from the front
    block_x = rol16(block_x, 2) ^ c;
    bucket_d = ror16(bucket_d, 2) ^ c;
  }
  DictionaryHash h;
  if (blocks == 0) return h;
  h.block_x = static_cast<uint16_t>(block_x % blocks);
  h.block_d = static_cast<uint16_t>(block_d % blocks);
  // A step of zero would probe the same block again and again.
  if (h.block_d == 0) h.block_d = 1;
  h.bucket_x = static_cast<uint16_t>(bucket_x % kBuckets);
  h.bucket_d = static_cast<uint16_t>(bucket_d % kBuckets);
  if (h.bucket_d == 0) h.bucket_d = 1;
  return h;
}

LibraryFault read_library_header(const uint8_t* data, size_t size, LibraryHeader& header) {
  if (!looks_like_library(data, size)) return LibraryFault::NotALibrary;
  // The field holds the page size less 3, so a stored 13 means pages of 16 bytes.
  const uint32_t page_size = (data[1] | data[2] << 8) + 3u;
  if (page_size < 16 || page_size > 32768 || (page_size & (page_size - 1)) != 0) return LibraryFault::BadPageSize;
  if (size < 3 + 7) return LibraryFault::NotALibrary;
  header.page_size = page_size;
  header.dictionary_offset = load_le32(data + 3);
  header.dictionary_blocks = static_cast<uint16_t>(data[7] | data[8] << 8);
  header.case_sensitive = (data[9] & 1) != 0;
  // Summed in 64 bits: an offset of 0xFFFFFE00 plus one block of 512 bytes would wrap to 0 in 32
  // bits and pass the test below.
  const uint64_t end = uint64_t{header.dictionary_offset} + uint64_t{header.dictionary_blocks} * kDictionaryBlockSize;
  if (header.dictionary_blocks == 0 || end > size) return LibraryFault::DictionaryPastEnd;
  return LibraryFault::None;
}

bool Dictionary::same_name(std::string_view a, std::string_view b, bool exact_case) const {
  if (a.size() != b.size()) return false;
  if (case_sensitive_ || exact_case) return a == b;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Decodes the entry a bucket points at: a length byte, the name, then the page number in two
// bytes. The bucket holds the offset halved, and an offset inside the bucket table is refused. An
// empty bucket fails that test too, so callers must skip empty ones first. `name` points into the
// dictionary's own bytes.
bool Dictionary::entry_at(uint16_t block, uint8_t bucket, std::string_view& name, uint16_t& page) const {
  const uint8_t* b = data_ + size_t{block} * kDictionaryBlockSize;
  const uint32_t offset = uint32_t{b[bucket]} * 2;
  if (offset < kBuckets + 1 || offset + 1 > kDictionaryBlockSize) return false;
  const uint32_t length = b[offset];
  // With an offset of 500, a name of 9 characters ends exactly at 512 and is accepted; one of 10
  // is refused.
  if (offset + 1 + length + 2 > kDictionaryBlockSize) return false;
  name = std::string_view(reinterpret_cast<const char*>(b + offset + 1), length);
  page = static_cast<uint16_t>(b[offset + 1 + length] | b[offset + 2 + length] << 8);
  return true;
}

// Follows the path fill_dictionary used to place the name. `page` is written only when the name is
// found.
Dictionary::Result Dictionary::find(std::string_view name, uint16_t& page, bool exact_case) const {
  if (blocks_ == 0 || name.empty() || name.size() > 255) return Result::Absent;
  const DictionaryHash h = dictionary_hash(name, blocks_);
  uint16_t block = h.block_x;
  uint16_t bucket = h.bucket_x;
  // The count of visits ends the search even where the step leads back to the same few blocks.
  for (uint32_t visited = 0; visited < blocks_; ++visited) {
    const uint8_t* b = data_ + size_t{block} * kDictionaryBlockSize;
    for (uint32_t probe = 0; probe < kBuckets; ++probe) {
      // An empty bucket proves the name absent only if the block is not marked full. In a full
      // block the name may have been pushed on to the next block of its path.
      if (b[bucket] == 0) {
        if (b[kBuckets] != kBlockFull) return Result::Absent;
        break;
      }
      std::string_view entry;
      uint16_t entry_page = 0;
      if (!entry_at(block, static_cast<uint8_t>(bucket), entry, entry_page)) return Result::Damaged;
      if (same_name(entry, name, exact_case)) {
        page = entry_page;
        return Result::Found;
      }
      bucket = static_cast<uint16_t>((bucket + h.bucket_d) % kBuckets);
    }
    block = static_cast<uint16_t>((block + h.block_d) % blocks_);
  }
  return Result::Absent;
}

// Appends in block and bucket order. On a damaged entry it returns false, and the entries before
// it stay in `out`.
bool Dictionary::entries(std::vector<Entry>& out) const {
  for (uint16_t block = 0; block < blocks_; ++block) {
    for (uint8_t bucket = 0; bucket < kBuckets; ++bucket) {
      if (data_[size_t{block} * kDictionaryBlockSize + bucket] == 0) continue;
      Entry e;
      if (!entry_at(block, bucket, e.name, e.page)) return false;
      e.block = block;
      e.bucket = bucket;
      out.push_back(e);
    }
  }
  return true;
}

// --- writing ------------------------------------------------------------------

namespace {

// Enters every name into a dictionary of `blocks` blocks; false when one
// finds no place on its whole probe path.
bool fill_dictionary(const std::vector<std::pair<std::string_view, uint16_t>>& names, uint16_t blocks,
                     std::vector<uint8_t>& dictionary) {
  // Wipes what a failed attempt with fewer blocks left behind, as write_library passes the same
  // vector each time.
  dictionary.assign(size_t{blocks} * kDictionaryBlockSize, 0);
  // The byte behind the buckets holds the block's next free offset, halved; the first entry goes
  // right behind that byte.
  for (uint16_t k = 0; k < blocks; ++k) dictionary[size_t{k} * kDictionaryBlockSize + kBuckets] = (kBuckets + 1) / 2;
  for (const auto& [name, page] : names) {
    const DictionaryHash h = dictionary_hash(name, blocks);
    const uint32_t entry_size = static_cast<uint32_t>(name.size()) + 3;
    uint16_t block = h.block_x;
    uint16_t bucket = h.bucket_x;
    bool placed = false;
    for (uint32_t visited = 0; visited < blocks && !placed; ++visited) {
      uint8_t* b = dictionary.data() + size_t{block} * kDictionaryBlockSize;
      // The probe path as a look-up walks it: to the first empty bucket, in
      // a full block too, so that the next block is entered at the same
      // bucket index.
      for (uint32_t probe = 0; probe < kBuckets; ++probe) {
        if (b[bucket] == 0) {
          const uint32_t free = uint32_t{b[kBuckets]} * 2;
          // Once marked full, a block takes no further entry, not even a short one that would fit.
          if (b[kBuckets] != kBlockFull && free + entry_size <= kDictionaryBlockSize) {
            b[bucket] = static_cast<uint8_t>(free / 2);
            b[free] = static_cast<uint8_t>(name.size());
            memcpy(b + free + 1, name.data(), name.size());
            b[free + 1 + name.size()] = static_cast<uint8_t>(page);
            b[free + 2 + name.size()] = static_cast<uint8_t>(page >> 8);
            // Rounded up to even, since offsets are stored halved: a 4-letter name at 100 ends at
            // 107, so the next entry starts at 108, stored as 54.
            const uint32_t next = (free + entry_size + 1) & ~1u;
            b[kBuckets] = next >= kDictionaryBlockSize ? kBlockFull : static_cast<uint8_t>(next / 2);
            placed = true;
          }
          break;
        }
        bucket = static_cast<uint16_t>((bucket + h.bucket_d) % kBuckets);
      }
      // No room on this block's part of the path: searches must go on to
      // the next block, as the insertion does.
      if (!placed) b[kBuckets] = kBlockFull;
      block = static_cast<uint16_t>((block + h.block_d) % blocks);
    }
    if (!placed) return false;
  }
  return true;
}

void put_le16(std::string& out, size_t at, uint32_t v) {
  out[at] = static_cast<char>(v);
  out[at + 1] = static_cast<char>(v >> 8);
}

void put_le32(std::string& out, size_t at, uint32_t v) {
  put_le16(out, at, v & 0xFFFF);
  put_le16(out, at + 2, v >> 16);
}

}  // namespace

// Places the members, collects their names, builds the dictionary and only then fills `out`; every
// failure returns before that, with `error` set and `out` as it was.
bool write_library(const std::vector<LibraryMember>& members, std::string& out, std::string& error, bool case_sensitive,
                   uint32_t page_size) {
  // The page size: every member's page number must fit 16 bits.
  uint32_t page = page_size ? page_size : 16;
  if (page < 16 || page > 32768 || (page & (page - 1)) != 0) {
    error = "the page size must be a power of two from 16 to 32768";
    return false;
  }
  std::vector<uint64_t> offsets(members.size());
  uint64_t end = 0;
  // Doubles the page size until each member's start has a 16-bit page number, so the size asked
  // for is a minimum. With pages of 16 bytes, a member starting at 1048576 would be page 65536,
  // and pages of 32 are tried.
  for (;;) {
    uint64_t at = page;  // the header fills the first page
    bool fits = true;
    for (size_t i = 0; i < members.size(); ++i) {
      offsets[i] = at;
      if (at / page > 0xFFFF) fits = false;
      at = (at + members[i].bytes.size() + page - 1) / page * page;
    }
    end = at;
    if (fits) break;
    if (page == 32768) {
      error = "too many or too large members: a page number would not fit in 16 bits";
      return false;
    }
    page *= 2;
  }

  // The names, each once, for its first member.
  std::vector<std::pair<std::string_view, uint16_t>> names;
  std::unordered_set<std::string> seen;
  size_t name_bytes = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    for (const std::string& name : members[i].publics) {
      if (name.empty() || name.size() > 255) {
        error = "a public name is empty or longer than 255 characters";
        return false;
      }
      std::string key = name;
      if (!case_sensitive) std::transform(key.begin(), key.end(), key.begin(), lower);
      if (!seen.insert(std::move(key)).second) continue;
      // The view refers to the string in `members`, not to `key`, which was moved from.
      names.emplace_back(name, static_cast<uint16_t>(offsets[i] / page));
      // The length byte, two page bytes and at most one byte of padding.
      name_bytes += name.size() + 4;
    }
  }

  // The smallest prime number of blocks that holds every name.
  std::vector<uint8_t> dictionary;
  uint32_t blocks = static_cast<uint32_t>(std::max<size_t>({2, names.size() / kBuckets + 1,
                                                            name_bytes / (kDictionaryBlockSize - kBuckets - 1) + 1}));
  for (;; ++blocks) {
    if (blocks > 0xFFFF) {
      error = "the dictionary would need more than 65535 blocks";
      return false;
    }
    // With a prime count, a step from 1 to blocks - 1 reaches every block: from 3 by 2 among 5
    // blocks it visits 3, 0, 2, 4, 1. Among 4 blocks, a step of 2 would see only two.
    if (is_prime(blocks) && fill_dictionary(names, static_cast<uint16_t>(blocks), dictionary)) break;
  }

  // Header page, members, end record (padded so the dictionary starts on a
  // 512-byte boundary), dictionary.
  const uint64_t end_record = end;
  // At least 4 bytes are kept for the end record. Members ending at 1024 put the dictionary at
  // 1536, and the end record's length field, which leaves out its own first 3 bytes, becomes 509.
  const uint64_t dictionary_offset = (end_record + 4 + kDictionaryBlockSize - 1) / kDictionaryBlockSize * kDictionaryBlockSize;
  const uint64_t total = dictionary_offset + dictionary.size();
  if (total > UINT32_MAX) {
    error = "the library would grow past 4 GB";
    return false;
  }
  // The zeros also serve as the padding behind the header, the members and the end record, which
  // nothing below writes.
  out.assign(static_cast<size_t>(total), '\0');
  out[0] = static_cast<char>(kLibraryHeader);
  put_le16(out, 1, page - 3);
  put_le32(out, 3, static_cast<uint32_t>(dictionary_offset));
  put_le16(out, 7, blocks);
  out[9] = case_sensitive ? 1 : 0;
  for (size_t i = 0; i < members.size(); ++i)
    memcpy(out.data() + offsets[i], members[i].bytes.data(), members[i].bytes.size());
  out[end_record] = static_cast<char>(kLibraryEnd);
  put_le16(out, end_record + 1, static_cast<uint32_t>(dictionary_offset - end_record - 3));
  memcpy(out.data() + dictionary_offset, dictionary.data(), dictionary.size());
  return true;
}

}  // namespace doriduz::omflib
