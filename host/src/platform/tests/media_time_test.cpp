/*
 * Checks the conversions from clock times, frame rates and bitrates to the integer units of the
 * encoder. They cut off fractions and hold results within a range at the edges instead of
 * wrapping.
 */
#include "platform/encoder_settings.h"
#include "platform/media_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace pellux::host::platform {
namespace {

using namespace std::chrono_literals;

// A start other than zero shows whether the start is really subtracted.
const MediaTime kStart = MediaTime{} + 1000s;

TEST(MediaTime, StreamRelativeTimesTruncateAndNeverGoNegative) {
  EXPECT_EQ(frame_timestamp_us(kStart, kStart + 1500us + 999ns), 1500u);
  EXPECT_EQ(frame_timestamp_us(kStart, kStart + 3600s), 3'600'000'000u);
  // A frame from before the start gives 0; in the unsigned result a negative difference would
  // become a huge time.
  EXPECT_EQ(frame_timestamp_us(kStart, kStart - 1ms), 0u);
  EXPECT_EQ(sample_time_100ns(kStart, kStart + 1s), 10'000'000);
  EXPECT_EQ(sample_time_100ns(kStart, kStart + 199ns), 1);
  EXPECT_EQ(sample_time_100ns(kStart, kStart - 1s), 0);
}

// 10,000,000 / 60 = 166,666.67 is cut to 166,666, and a rate of 0 gives 0 rather than a division
// by zero.
TEST(MediaTime, SampleDurationIsTenMillionOverF) {
  struct Case {
    std::uint32_t fps;
    std::int64_t duration;
  };
  for (const Case c : {Case{60, 166666}, Case{30, 333333}, Case{120, 83333}, Case{10, 1000000},
                       Case{0, 0}}) {
    EXPECT_EQ(sample_duration_100ns(c.fps), c.duration) << c.fps;
  }
}

TEST(EncoderSettings, BitrateHasA1000KbpsFloorAndFitsThirtyTwoBits) {
  struct Case {
    std::uint64_t kbps;
    std::uint32_t bps;
  };
  // 4294967 kbps still fits as 4,294,967,000; one more would pass 4,294,967,295 and is held there.
  const Case cases[] = {
      {500, 1'000'000},  {0, 1'000'000},         {1000, 1'000'000},
      {6000, 6'000'000}, {4294967, 4294967000u}, {4294968, 4294967295u},
      {std::numeric_limits<std::uint64_t>::max(), 4294967295u},
  };
  for (const Case& c : cases) EXPECT_EQ(encoder_bitrate_bps(c.kbps), c.bps) << c.kbps;
}

TEST(EncoderSettings, FilledForEachCodec) {
  EXPECT_EQ(encoder_settings_for(true, {1920, 1080}, 60, 500),
            (EncoderSettings{true, {1920, 1080}, 60, 1'000'000, 100}));
  EXPECT_EQ(encoder_settings_for(false, {2560, 1440}, 120, 20000),
            (EncoderSettings{false, {2560, 1440}, 120, 20'000'000, 1}));
}

}  // namespace
}  // namespace pellux::host::platform
