#include "uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace pellux::client {
namespace {

TEST(Uuid, SetsVersionFourAndTheVariantOverTheRandomBits) {
  proto::ByteArray<16> all_ones;
  all_ones.fill(0xFF);
  EXPECT_EQ(format_uuid_v4(all_ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  proto::ByteArray<16> zeros{};
  EXPECT_EQ(format_uuid_v4(zeros), "00000000-0000-4000-8000-000000000000");
  proto::ByteArray<16> counting{};
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(format_uuid_v4(counting), "00112233-4455-4677-8899-aabbccddeeff");
}

TEST(Uuid, FreshOnesHaveTheChunkPrefixShapeAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_EQ(id.size(), kUuidTextSize);
    for (std::size_t p = 0; p < id.size(); ++p) {
      if (p == 8 || p == 13 || p == 18 || p == 23) {
        ASSERT_EQ(id[p], '-') << id;
      } else {
        ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(id[p])) && !std::isupper(id[p])) << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace pellux::client
