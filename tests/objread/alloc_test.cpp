// The link allocator under a memory budget: which cached blocks are given
// back, in which order, when the pass 2 image flush runs, and the final
// FATAL report.
#include "objread_fixture.h"

namespace doriduz::test {
namespace {

std::vector<int> cached(const ObjectModule& m) {
  std::vector<int> v;
  for (const BlockBuffer* b = m.cache_list; b; b = b->next) v.push_back(b->block_number);
  return v;
}

const std::vector<int> kAll = {2, 1, 0};
const std::vector<int> kNone = {};
constexpr size_t kBlock = sizeof(BlockBuffer);

// Modules A, B, C, D of three blocks each; pass 1 has read A, B and C
// whole, C is current, and the budget is exactly used up.
struct CacheFixture : ObjreadFixture {
  ObjectModule* mod[4];
  CacheFixture() {
    const char* names[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) mod[i] = &add(names[i], std::vector<uint8_t>(3 * 4096, static_cast<uint8_t>(i)));
    st.reader.pass = 1;
    for (int i = 0; i < 3; ++i) read_whole(*mod[i]);
    st.run.memory_budget = st.run.memory_used;
  }
  void read_whole(ObjectModule& m) {
    EXPECT_EQ(open_object_file(st, m), 0);
    std::vector<uint8_t> out(3 * 4096);
    EXPECT_EQ(read_object_bytes(st, out.data(), static_cast<uint32_t>(out.size())), 0);
  }
  void charge(size_t bytes) {
    try {
      link_charge(st, bytes);
    } catch (const FatalStop& stop) {
      fatal_status = stop.status;
    }
  }
};

TEST(LinkAllocator, WithoutBudgetNothingIsReleased) {
  ObjreadFixture f;
  ObjectModule& m = f.add("a", std::vector<uint8_t>(5000, 1));
  f.st.reader.pass = 1;
  ASSERT_EQ(open_object_file(f.st, m), 0);
  uint8_t b[5000];
  ASSERT_EQ(read_object_bytes(f.st, b, 5000), 0);
  link_charge(f.st, size_t{1} << 40);
  EXPECT_EQ(cached(m), (std::vector<int>{1, 0}));
}

TEST(LinkAllocator, PassOneReaderTakesEarlierModulesBlocksMostRecentFirst) {
  CacheFixture f;
  f.st.run.memory_budget = 0;
  ASSERT_EQ(open_object_file(f.st, *f.mod[3]), 0);  // D current
  f.st.run.memory_budget = f.st.run.memory_used;
  uint8_t byte;
  struct Step {
    uint32_t position;
    std::vector<int> a, b, c, d;
  };
  // Each new block of D needs a buffer: A's blocks go first, then B's, then
  // C's; the current module never gives up its own to the reader.
  const Step steps[] = {
      {0, {1, 0}, kAll, kAll, {0}},
      {4096, {0}, kAll, kAll, {1, 0}},
      {8192, kNone, kAll, kAll, {2, 1, 0}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.position);
    f.mod[3]->read_position = s.position;
    ASSERT_EQ(read_object_bytes(f.st, &byte, 1), 0);
    EXPECT_EQ(cached(*f.mod[0]), s.a);
    EXPECT_EQ(cached(*f.mod[1]), s.b);
    EXPECT_EQ(cached(*f.mod[2]), s.c);
    EXPECT_EQ(cached(*f.mod[3]), s.d);
  }
  EXPECT_EQ(f.console, "");
}

TEST(LinkAllocator, GeneralChargeInPassOneReleasesEarlierModulesThenTheCurrentOne) {
  CacheFixture f;
  ObjectModule &a = *f.mod[0], &b = *f.mod[1], &c = *f.mod[2];
  f.charge(4 * kBlock);  // A's three, then B's newest
  EXPECT_EQ(cached(a), kNone);
  EXPECT_EQ(cached(b), (std::vector<int>{1, 0}));
  EXPECT_EQ(cached(c), kAll);
  f.charge(2 * kBlock);  // the rest of B
  EXPECT_EQ(cached(b), kNone);
  EXPECT_EQ(cached(c), kAll);

  // The current module's newest block moves into the empty shared buffer
  // (still readable there); the next one is released outright.
  ASSERT_EQ(f.st.reader.shared->block_number, 0xFFFF);
  f.charge(kBlock);
  EXPECT_EQ(cached(c), (std::vector<int>{1, 0}));
  EXPECT_EQ(f.st.reader.shared->block_number, 2);
  f.charge(kBlock);
  EXPECT_EQ(cached(c), (std::vector<int>{0}));
  EXPECT_EQ(f.st.reader.shared->block_number, 2);
  EXPECT_EQ(f.console, "");
  EXPECT_EQ(f.st.run.memory_used, f.st.run.memory_budget);

  f.charge(kBlock + 1);  // one block left to give: not enough
  EXPECT_EQ(f.fatal_status, 2);
  EXPECT_EQ(cached(c), kNone);
  EXPECT_EQ(f.console, "\r\nFATAL: Unable to allocate " + std::to_string(kBlock + 1) + " bytes of memory (NALLOC1).\r\n");
}

TEST(LinkAllocator, PassTwoFlushesTheImagesOnceBeforeLaterModulesGiveUpBlocks) {
  CacheFixture f;
  ObjectModule &a = *f.mod[0], &b = *f.mod[1], &c = *f.mod[2];
  close_object_file(f.st);
  f.st.reader.pass = 2;
  select_object_module(f.st, b);
  int flushes = 0;
  std::vector<int> c_at_flush;
  f.st.run.flush_images_hook = [&] {
    ++flushes;
    EXPECT_EQ(cached(a), kNone);
    EXPECT_EQ(cached(b), kNone);  // the current module's blocks went before the flush
    c_at_flush = cached(c);
  };
  f.charge(7 * kBlock);
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(c_at_flush, kAll);
  EXPECT_EQ(cached(c), (std::vector<int>{1, 0}));
  EXPECT_EQ(f.fatal_status, -1);

  // The next charge flushes once more, then fails when C is empty too.
  f.charge(3 * kBlock);
  EXPECT_EQ(flushes, 2);
  EXPECT_EQ(cached(c), kNone);
  EXPECT_EQ(f.fatal_status, 2);
  EXPECT_EQ(f.console, "\r\nFATAL: Unable to allocate " + std::to_string(3 * kBlock) + " bytes of memory (NALLOC1).\r\n");
}

TEST(LinkAllocator, PassTwoFlushThatFreesEnoughSparesLaterModules) {
  CacheFixture f;
  close_object_file(f.st);
  f.st.reader.pass = 2;
  select_object_module(f.st, *f.mod[0]);
  f.st.run.flush_images_hook = [&] { link_uncharge(f.st, 100 * kBlock); };  // image data written out
  f.charge(4 * kBlock);
  EXPECT_EQ(cached(*f.mod[0]), kNone);
  EXPECT_EQ(cached(*f.mod[1]), kAll);
  EXPECT_EQ(cached(*f.mod[2]), kAll);
  EXPECT_EQ(f.fatal_status, -1);
}

TEST(LinkAllocator, QuietChargeNeverTouchesTheCurrentOrLaterModules) {
  CacheFixture f;
  select_object_module(f.st, *f.mod[1]);  // B current
  EXPECT_TRUE(link_charge_quiet(f.st, 3 * kBlock));
  EXPECT_EQ(cached(*f.mod[0]), kNone);
  EXPECT_FALSE(link_charge_quiet(f.st, 1));
  EXPECT_EQ(cached(*f.mod[1]), kAll);
  EXPECT_EQ(cached(*f.mod[2]), kAll);
  EXPECT_EQ(f.console, "");
}

}  // namespace
}  // namespace doriduz::test
