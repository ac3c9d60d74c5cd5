#include "common/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "common/chunked_store.h"

namespace doriduz {
namespace {

// Tables below and above the size from which they get a mapping of their
// own: zeroed, every byte writable, given back without a fault. A mapping
// starts a huge page, so that the system can back it with huge pages.
TEST(Heap, TablesAreZeroedWritableAndMappedOnAHugePageBoundary) {
  for (size_t bytes : {size_t{4096}, (size_t{32} << 20) - 16, size_t{32} << 20, (size_t{33} << 20) + 12345}) {
    SCOPED_TRACE(bytes);
    auto* table = static_cast<unsigned char*>(allocate_table(bytes));
    ASSERT_NE(table, nullptr);
    if (bytes >= (size_t{32} << 20)) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(table) % (size_t{2} << 20), 0u);
    }
    for (size_t at = 0; at < bytes; at += 4096) ASSERT_EQ(table[at], 0) << at;
    EXPECT_EQ(table[bytes - 1], 0);
    memset(table, 0xA5, bytes);
    free_table(table, bytes);
  }
}

// Store chunks start a cache line, whatever their size, so a 64-byte
// element never straddles two lines.
TEST(Heap, StoreChunksStartACacheLine) {
  for (size_t bytes : {size_t{1}, size_t{100}, size_t{4096}, size_t{2} << 20}) {
    void* chunk = allocate_store_chunk(bytes);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(chunk) % 64, 0u) << bytes;
    memset(chunk, 0, bytes);
    std::free(chunk);
  }
}

}  // namespace
}  // namespace doriduz
