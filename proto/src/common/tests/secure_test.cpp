/*
 * Checks that wiping clears exactly the requested bytes and that moving a secret leaves nothing in
 * its source. The fixed-size type keeps its size, so its source is inspected for zeros; the
 * variable-size type drops its contents, so its source is checked for emptiness. Within a test the
 * same secret passes from object to object, so later steps depend on earlier ones.
 */
#include "common/secure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>

namespace pellux::proto {
namespace {

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(SecureWipeTest, ZeroesExactlyTheGivenRange) {
  std::array<std::uint8_t, 8> buf;
  buf.fill(0xaa);
  // Covers indexes 2 to 5; the 0xaa bytes on either side would reveal an overrun.
  secure_wipe(buf.data() + 2, 4);
  EXPECT_EQ(buf, (std::array<std::uint8_t, 8>{0xaa, 0xaa, 0, 0, 0, 0, 0xaa, 0xaa}));
  secure_wipe(nullptr, 0);  // allowed: an empty secret
}

TEST(SecretArrayTest, MoveLeavesTheSourceWiped) {
  std::array<std::uint8_t, 4> raw{1, 2, 3, 4};
  SecretArray<4> a{std::span<const std::uint8_t, 4>(raw)};
  SecretArray<4> b(std::move(a));
  EXPECT_TRUE(all_zero(a.span()));  // NOLINT(bugprone-use-after-move): wiping is the contract
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[3], 4);

  SecretArray<4> c;
  c = std::move(b);
  EXPECT_TRUE(all_zero(b.span()));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(c[2], 3);

  c.wipe();
  EXPECT_TRUE(all_zero(c.span()));
}

TEST(SecretBytesTest, MoveEmptiesTheSourceAndResizeKeepsContent) {
  const std::array<std::uint8_t, 3> raw{7, 8, 9};
  SecretBytes a(raw);
  a.resize(1000);  // grows past the capacity: moves into a new buffer
  ASSERT_EQ(a.size(), 1000u);
  EXPECT_EQ(a.data()[0], 7);
  EXPECT_EQ(a.data()[2], 9);
  EXPECT_TRUE(all_zero(std::span<const std::uint8_t>(a.data() + 3, 997)));
  // Shrinking fits the existing capacity, so this takes the in-place path and keeps the first two
  // bytes.
  a.resize(2);
  EXPECT_EQ(a.size(), 2u);
  EXPECT_EQ(a.data()[1], 8);

  SecretBytes b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b.size(), 2u);

  // Starts with three bytes so that the assignment has old content to replace.
  SecretBytes c{std::span<const std::uint8_t>(raw)};
  c = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c.data()[0], 7);

  c.wipe();
  EXPECT_TRUE(c.empty());
}

}  // namespace
}  // namespace pellux::proto
