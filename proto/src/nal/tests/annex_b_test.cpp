/*
 * Feeds small hand-made byte streams to split_annex_b and compares the returned units with the
 * expected bytes. The parameterized test copies the views into vectors of their own so that they
 * can be compared by content. A separate test looks at the addresses instead, which such a copy
 * would lose.
 */
#include "nal/annex_b.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace pellux::proto {
namespace {

using Units = std::vector<Bytes>;

Units copy_units(const std::vector<ByteView>& views) {
  Units out;
  for (ByteView v : views) out.emplace_back(v.begin(), v.end());
  return out;
}

struct Case {
  const char* what;
  Bytes stream;
  Units units;
};

class SplitAnnexBTest : public ::testing::TestWithParam<Case> {};

TEST_P(SplitAnnexBTest, GivesTheUnitsInOrder) {
  const Case& c = GetParam();
  // The parameter owns the stream and outlives this line, so the views are still valid while they
  // are copied.
  EXPECT_EQ(copy_units(split_annex_b(c.stream)), c.units) << c.what;
}

// {{}} expects one empty unit, {} expects none. In the zeros-only case, units begin at offsets 3
// and 8; the first would end at 5, where the next start code sits, and trimming its zeros moves
// the end back to 3.
INSTANTIATE_TEST_SUITE_P(
    Streams, SplitAnnexBTest,
    ::testing::Values(
        Case{"four-byte start codes leave their extra zero behind the previous unit",
             {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB},
             {{0x67, 0xAA}, {0x68, 0xBB}}},
        Case{"one three-byte start code", {0, 0, 1, 0x65, 0x11, 0x22}, {{0x65, 0x11, 0x22}}},
        Case{"the last unit keeps its trailing zeros", {0, 0, 1, 0x65, 0}, {{0x65, 0}}},
        Case{"the last unit keeps a trailing 00 00 that is no start code",
             {0, 0, 1, 0x41, 0, 0},
             {{0x41, 0, 0}}},
        Case{"adjacent start codes give an empty unit", {0, 0, 1, 0, 0, 1, 0x41}, {{}, {0x41}}},
        Case{"a unit of zeros only becomes empty but stays",
             {0, 0, 1, 0, 0, 0, 0, 1, 0x42},
             {{}, {0x42}}},
        Case{"zero padding between units is dropped",
             {0, 0, 1, 0x41, 0, 0, 0, 0, 0, 0, 1, 0x42},
             {{0x41}, {0x42}}},
        Case{"bytes before the first start code belong to no unit",
             {0xAA, 0xBB, 0, 0, 0, 0, 1, 0x41},
             {{0x41}}},
        Case{"emulation prevention 00 00 03 01 does not split a unit",
             {0, 0, 1, 0x41, 0, 0, 3, 1, 0x42},
             {{0x41, 0, 0, 3, 1, 0x42}}},
        Case{"a start code at the very end gives an empty last unit", {0x41, 0, 0, 1}, {{}}},
        Case{"two bytes", {0, 0}, {}}, Case{"no input", {}, {}},
        Case{"no start code", {0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00}, {}}));

TEST(SplitAnnexBRanges, UnitsPointIntoTheInput) {
  const Bytes stream = {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB};
  auto units = split_annex_b(stream);
  ASSERT_EQ(units.size(), 2u);
  // The first unit follows four start code bytes, so it begins at 4; two payload bytes and another
  // four-byte start code put the second at 10.
  EXPECT_EQ(units[0].data(), stream.data() + 4);
  EXPECT_EQ(units[1].data(), stream.data() + 10);
}

}  // namespace
}  // namespace pellux::proto
