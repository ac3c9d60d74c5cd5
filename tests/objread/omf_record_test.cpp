// The record front end on its own: walking records in a buffer, the checks
// of a record header, the known types and the checksum test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "objread/omf_record.h"

namespace doriduz {
namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> list) { return std::vector<uint8_t>(list.begin(), list.end()); }

// A THEADR "AB", an LNAMES of one name and a MODEND32, with correct
// checksums except the LNAMES, which writes none (0).
const std::vector<uint8_t> kModule = bytes({0x80, 0x04, 0x00, 0x02, 'A', 'B', 0xF7,  //
                                            0x96, 0x03, 0x00, 0x01, 'X', 0x00,       //
                                            0x8B, 0x02, 0x00, 0x00, 0x73});

TEST(OmfRecord, WalksEveryRecordAndSplitsTheirFields) {
  OmfRecordReader reader(kModule.data(), kModule.size());
  std::vector<std::string> seen;
  OmfRecord r;
  while (reader.next(r)) {
    ASSERT_NE(r.known, nullptr);
    seen.push_back(std::string(r.known->name) + "@" + std::to_string(r.offset));
    EXPECT_TRUE(record_checksum_ok(kModule.data() + r.offset, r.header.total_length()));
  }
  EXPECT_EQ(reader.fault(), OmfRecordFault::None);
  EXPECT_EQ(seen, (std::vector<std::string>{"THEADR@0", "LNAMES@7", "MODEND@13"}));

  OmfRecordReader again(kModule.data(), kModule.size());
  ASSERT_TRUE(again.next(r));
  RecordCursor body(r.body, r.header.body_length());
  std::string_view name;
  ASSERT_TRUE(body.take_name(name));
  EXPECT_EQ(name, "AB");
  EXPECT_TRUE(body.done());
  EXPECT_EQ(r.checksum, 0xF7);
}

TEST(OmfRecord, StopsAtTheFirstDamagedRecord) {
  struct Case {
    const char* what;
    std::vector<uint8_t> tail;
    OmfRecordFault fault;
  };
  const Case cases[] = {
      {"header cut short", bytes({0x8A, 0x02}), OmfRecordFault::HeaderPastEnd},
      {"length 0", bytes({0x8A, 0x00, 0x00, 0x00}), OmfRecordFault::ZeroLength},
      {"body past the end", bytes({0x8A, 0x05, 0x00, 0x00}), OmfRecordFault::BodyPastEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = bytes({0x80, 0x02, 0x00, 0x00, 0x7E});
    file.insert(file.end(), c.tail.begin(), c.tail.end());
    OmfRecordReader reader(file.data(), file.size());
    OmfRecord r;
    ASSERT_TRUE(reader.next(r));
    EXPECT_FALSE(reader.next(r));
    EXPECT_EQ(reader.fault(), c.fault);
    EXPECT_EQ(reader.offset(), 5u);
    EXPECT_FALSE(reader.next(r));  // stays stopped
  }
}

TEST(OmfRecord, KnownTypesAndTheirNames) {
  for (size_t i = 1; i < kOmfRecordTypeCount; ++i) EXPECT_LT(kOmfRecordTypes[i - 1].type, kOmfRecordTypes[i].type);
  EXPECT_STREQ(omf_record_name(omf::PUBDEF32), "PUBDEF");
  EXPECT_TRUE(omf_record_type(omf::LIDATA32)->wide);
  EXPECT_FALSE(omf_record_type(omf::MODEND32)->wide);  // its 32-bit fields are never read
  EXPECT_EQ(omf_record_type(0xF0), nullptr);           // a library header
  EXPECT_STREQ(omf_record_name(0xF0), "");
  std::vector<uint8_t> bad = bytes({0x80, 0x02, 0x00, 0x00, 0x7F});
  EXPECT_FALSE(record_checksum_ok(bad.data(), bad.size()));
}

// The 32-bit rule: the wide types carry 32-bit fields in any module, every
// record does in a 386 module, and an odd type byte alone is not enough.
TEST(OmfRecord, WhichRecordsCarry32BitFields) {
  EXPECT_TRUE(omf_record_is_wide(omf_record_type(omf::LEDATA32), false));
  EXPECT_TRUE(omf_record_is_wide(omf_record_type(omf::SEGDEF32), false));
  EXPECT_FALSE(omf_record_is_wide(omf_record_type(omf::LEDATA), false));
  EXPECT_FALSE(omf_record_is_wide(omf_record_type(omf::MODEND32), false));
  EXPECT_FALSE(omf_record_is_wide(omf_record_type(omf::LINNUM32), false));
  EXPECT_FALSE(omf_record_is_wide(omf_record_type(0xF1), false));  // unknown, odd
  EXPECT_TRUE(omf_record_is_wide(omf_record_type(omf::LEDATA), true));
  EXPECT_TRUE(omf_record_is_wide(omf_record_type(omf::FIXUPP), true));
  EXPECT_TRUE(omf_record_is_wide(omf_record_type(0xF0), true));  // unknown, in a 386 module
  EXPECT_TRUE(omf_type_is_wide(omf_record_type(omf::PUBDEF32)));
  EXPECT_FALSE(omf_type_is_wide(omf_record_type(omf::MODEND32)));
  EXPECT_FALSE(omf_type_is_wide(nullptr));
}

}  // namespace
}  // namespace doriduz
