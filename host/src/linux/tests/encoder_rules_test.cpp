/*
 * Checks the rules that pick encoders and rate limits, using literal inputs only: the order in
 * which candidates are listed, which directory entries count as render nodes, and how a requested
 * bitrate becomes rate control values. No encoder or device is opened, so the results do not
 * depend on the machine's graphics hardware.
 */
#include "linux/encoder_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellux::host::linux_desktop {
namespace {

TEST(EncoderRulesTest, HardwareOnEveryNodeComesBeforeSoftware) {
  const std::vector<std::string> nodes = {"/dev/dri/renderD128", "/dev/dri/renderD129"};
  EXPECT_EQ(encoder_candidates(VideoCodec::kH264, nodes),
            (std::vector<EncoderCandidate>{{"h264_vaapi", "/dev/dri/renderD128"},
                                           {"h264_vaapi", "/dev/dri/renderD129"},
                                           {"libx264", ""}}));
  // With no render nodes there is no hardware candidate at all, and the software encoder stands
  // alone with an empty device.
  EXPECT_EQ(encoder_candidates(VideoCodec::kHevc, {}),
            (std::vector<EncoderCandidate>{{"libx265", ""}}));
}

TEST(EncoderRulesTest, RenderNodesAreOrderedByNumberAndOthersLeftOut) {
  const std::vector<std::string> listing = {"renderD129", "card0",   "renderD99",  "by-path",
                                            "renderD128", "renderD", "renderD12x", "card1"};
  // Sorted as text, "renderD128" would come before "renderD99"; the order goes by the number.
  // "renderD" has no digits and "renderD12x" has a trailing letter, so both are dropped.
  EXPECT_EQ(render_node_names(listing),
            (std::vector<std::string>{"renderD99", "renderD128", "renderD129"}));
}

TEST(EncoderRulesTest, RateControlIsConstantWithAnEighthOfASecondOfBuffer) {
  struct Case {
    std::uint64_t kbps;
    std::int64_t bits_per_second;
  };
  const Case cases[] = {
      {0, 1'000'000},    // below the floor
      {500, 1'000'000},  // a client's low request still gets the floor
      {4000, 4'000'000},
      {UINT64_MAX, 4'294'967'295},  // saturated, and no overflow on the way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kbps);
    const RateControl rate = rate_control_for(c.kbps);
    EXPECT_EQ(rate.bit_rate, c.bits_per_second);
    EXPECT_EQ(rate.max_rate, c.bits_per_second);
    // The buffer is an eighth of the limited rate, not of the request: 500 kbit/s is raised to
    // 1'000'000 bit/s, which gives 125'000 bits.
    EXPECT_EQ(rate.buffer_bits, c.bits_per_second / 8);
  }
}

}  // namespace
}  // namespace pellux::host::linux_desktop
