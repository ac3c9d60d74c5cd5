// OMF libraries: the library header record, the dictionary of public names
// and its two-level hash, look-up, and the writing of a whole library. Needs
// no link state and reads no object records: the linker's library search,
// omfdump and the librarian take the members' publics from their own record
// walks and give them here.
//
// Layout: a header record (0xF0; its length + 3 is the page size, a power
// of two from 16 to 32,768) holding the dictionary's offset and size in
// 512-byte blocks and a flags byte (bit 0: names are case-sensitive); the
// members, whole object modules each starting on a page boundary; an end
// record (0xF1); the dictionary. A dictionary block has 37 buckets (bytes
// 0-36: the entry's offset in the block / 2, 0 = empty), byte 37 the free
// space offset / 2 or 0xFF when the block is full, and entries of a length
// byte, the name and the member's 2-byte page number, on even offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace doriduz::omflib {

constexpr uint8_t kLibraryHeader = 0xF0;
constexpr uint8_t kLibraryEnd = 0xF1;
constexpr uint32_t kDictionaryBlockSize = 512;
constexpr uint32_t kBuckets = 37;
constexpr uint8_t kBlockFull = 0xFF;

// Where a name's search starts in a dictionary of `blocks` blocks, and the
// steps it takes: blocks from block_x by block_d, buckets from bucket_x by
// bucket_d (both steps never 0).
struct DictionaryHash {
  uint16_t block_x = 0;
  uint16_t block_d = 0;
  uint16_t bucket_x = 0;
  uint16_t bucket_d = 0;
};
DictionaryHash dictionary_hash(std::string_view name, uint16_t blocks);

enum class LibraryFault : uint8_t {
  None,
  NotALibrary,        // shorter than a header record, or its first byte is not 0xF0
  BadPageSize,        // record length + 3 not a power of two from 16 to 32,768
  DictionaryPastEnd,  // the dictionary's blocks run past the end of the file, or it has none
};

struct LibraryHeader {
  uint32_t page_size = 0;
  uint32_t dictionary_offset = 0;
  uint16_t dictionary_blocks = 0;
  bool case_sensitive = false;
};

// The header of a library held in memory (`size` bytes: the whole file).
LibraryFault read_library_header(const uint8_t* data, size_t size, LibraryHeader& header);

// True for a file that starts as a library does (a 0xF0 record): an object
// file never does.
inline bool looks_like_library(const uint8_t* data, size_t size) { return size >= 3 && data[0] == kLibraryHeader; }

// The dictionary of a library whose header read sound; `dictionary` points
// at its first block (header.dictionary_blocks blocks of 512 bytes).
class Dictionary {
 public:
  Dictionary(const uint8_t* dictionary, const LibraryHeader& header)
      : data_(dictionary), blocks_(header.dictionary_blocks), case_sensitive_(header.case_sensitive) {}

  enum class Result : uint8_t { Found, Absent, Damaged };

  // Looks a name up along its probe path: at most every block once and 37
  // buckets in each. Damaged: a bucket points at an entry that runs past its
  // block.
  // exact_case: names compare byte for byte whatever the flags say (the
  // linker's names are case-sensitive; the hash ignores case, so the path
  // is the same).
  Result find(std::string_view name, uint16_t& page, bool exact_case = false) const;

  // Every entry, block by block and bucket by bucket; false (after the
  // entries before it) at a damaged one.
  struct Entry {
    std::string_view name;
    uint16_t page;
    uint16_t block;
    uint8_t bucket;
  };
  bool entries(std::vector<Entry>& out) const;

 private:
  // The entry a bucket points at; false when it runs past its block.
  bool entry_at(uint16_t block, uint8_t bucket, std::string_view& name, uint16_t& page) const;
  bool same_name(std::string_view a, std::string_view b, bool exact_case) const;

  const uint8_t* data_;
  uint16_t blocks_;
  bool case_sensitive_;
};

// --- writing ------------------------------------------------------------------

// A member as the librarian or a converter gives it: the object module's
// bytes, THEADR to MODEND, and the public names the dictionary must find it
// by (PUBDEF names; local publics are not listed).
struct LibraryMember {
  std::string bytes;
  std::vector<std::string> publics;
};

// Writes a whole library: header, the members in the order given, the end
// record, the dictionary. The page size is the smallest from 16 up that
// numbers every member's page in 16 bits (or `page_size` when not 0 and
// large enough); the dictionary has the smallest prime number of blocks
// from 2 up that holds every name. The same members give the same bytes.
// A name given twice is entered once, for its first member. False, with the
// reason in `error`, when a name is empty or longer than 255 bytes or the
// library would not fit its 16-bit page numbers or 32-bit offsets.
bool write_library(const std::vector<LibraryMember>& members, std::string& out, std::string& error,
                   bool case_sensitive = false, uint32_t page_size = 0);

}  // namespace doriduz::omflib
