// Damaged ELF files: a real gcc object (code, data, read-only data, BSS,
// COMMON and weak symbols, relocations of both kinds, debug sections) mutated in a few thousand
// deterministic ways and converted in-process. Every conversion must end
// with a result: no crash, no hang, and under the sanitizers no access
// outside the file's bytes. A conversion that succeeds must give records
// whose lengths and checksums hold, and an object no larger than a small
// multiple of its input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "c_build.h"
#include "common/bytes.h"
#include "elfconv/elf_reader.h"
#include "elfconv/elfconv.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using Bytes = std::vector<uint8_t>;

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {  // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }

 private:
  uint64_t state_;
};

const char* const kSeedSource = R"(
extern int imported(int);
extern int imported_cell;
static int bss_cell[20];
int table[4] = {1, 2, 3, 4};
static int (*const steps[])(int) = {imported, imported};
const char *names[] = {"one", "two"};
int common_cell;
__attribute__((weak)) int weak_cell = 5;
int pick(int how, int x) {
  switch (how) {
    case 0: return x + 11; case 1: return x * 3; case 2: return x - 7; case 3: return x << 4;
    case 4: return x ^ 0x55; case 5: return x / 3; case 6: return -x; default: return 0;
  }
}
int run(int x) { bss_cell[x & 15] = x; return steps[x & 1](x) + imported_cell + names[x & 1][0] + table[x & 3]; }
int more(int x) { return common_cell + weak_cell + x; }
)";

void check_one(const Bytes& bytes, size_t& converted) {
  elfconv::Conversion c = elfconv::convert_elf(bytes.data(), bytes.size(), "seed.o");
  if (!c.ok) {
    ASSERT_FALSE(c.messages.empty());
    ASSERT_EQ(c.messages.back().severity, elfconv::Severity::Error);
    return;
  }
  ++converted;
  std::vector<OmfRecord> records;
  std::string why;
  ASSERT_TRUE(test::read_records(c.object, records, why)) << why;
  ASSERT_LE(c.object.size(), 3 * bytes.size() + 4096);
}

TEST(ElfRobust, DamagedObjectsAreRefusedNeverCrash) {
  test::TempDir dir;
  ASSERT_EQ(test::compile_c(dir.path(), "gcc", "seed.c", kSeedSource, std::string(test::kModuleFlags) + " -g -fcommon").status,
            0);
  std::string text = test::read_file(dir.file("seed.o"));
  const Bytes seed(text.begin(), text.end());
  size_t converted = 0;
  check_one(seed, converted);
  ASSERT_EQ(converted, 1u) << "the seed itself converts";

  alarm(300);  // a hang ends the test program rather than the whole run
  const uint32_t shoff = load_le32(seed.data() + 32);
  const size_t table_end = std::min(seed.size(), size_t{shoff} + 40u * load_le16(seed.data() + 48));

  // Every byte of the ELF header, of the section table, of the symbol table
  // and of the relocation sections, to a few values.
  std::vector<size_t> places;
  for (size_t i = 0; i < 52; ++i) places.push_back(i);
  for (size_t i = shoff; i < table_end; ++i) places.push_back(i);
  elfconv::ElfObject elf;
  ASSERT_EQ(elfconv::read_elf(seed.data(), seed.size(), elf).problem, elfconv::ElfProblem::None);
  size_t tables = 0;
  for (const elfconv::ElfSection& sec : elf.sections) {
    if (sec.type != elfconv::kShtSymtab && sec.type != elfconv::kShtRel) continue;
    for (size_t i = sec.offset; i < sec.offset + sec.size; ++i) places.push_back(i);
    ++tables;
  }
  ASSERT_GE(tables, 3u) << "symbols and relocations of code and data";
  size_t runs = 0;
  for (size_t at : places) {
    for (int v : {0x00, 0xFF, seed[at] ^ 0x01, seed[at] ^ 0x80, seed[at] + 0x10}) {
      Bytes b = seed;
      b[at] = static_cast<uint8_t>(v);
      check_one(b, converted);
      ++runs;
    }
  }
  // Truncations: every length of the header, then every 13th.
  for (size_t n = 0; n < seed.size(); n += n < 64 ? 1 : 13) {
    check_one(Bytes(seed.begin(), seed.begin() + static_cast<long>(n)), converted);
    ++runs;
  }
  // Random damage anywhere: bytes overwritten, and 32-bit words replaced by
  // values that make offsets, sizes and counts run far.
  Random rng(11);
  const uint32_t words[] = {0, 1, 3, 0x7F, 0x100, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFF0, 0xFFFFFFFF};
  for (int i = 0; i < 8000; ++i) {
    Bytes b = seed;
    const size_t hits = 1 + rng.below(4);
    for (size_t h = 0; h < hits; ++h) {
      if (rng.below(2)) {
        b[rng.below(b.size())] = static_cast<uint8_t>(rng.next());
      } else {
        size_t at = rng.below(b.size() / 4) * 4;
        store_le32(b.data() + at, words[rng.below(sizeof words / sizeof words[0])]);
      }
    }
    check_one(b, converted);
    ++runs;
  }
  alarm(0);
  // Some mutants still convert (a changed byte of code, say): both roads taken.
  EXPECT_GT(converted, 100u);
  EXPECT_LT(converted, runs);
}

}  // namespace
}  // namespace doriduz
