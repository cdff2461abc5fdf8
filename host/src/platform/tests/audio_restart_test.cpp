#include "platform/audio_restart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pellux::host::platform {
namespace {

using namespace std::chrono_literals;

TEST(AudioRetryLog, LogsTheFirstAndEveryThirtiethFailureInARow) {
  AudioRetryLog log;
  std::vector<int> logged;
  for (int n = 1; n <= 61; ++n) {
    if (auto line = log.on_failure("no default render endpoint")) {
      EXPECT_EQ(*line, "audio capture paused: no default render endpoint");
      logged.push_back(n);
    }
  }
  EXPECT_EQ(logged, (std::vector<int>{1, 30, 60}));

  // After the device opened again, the next failure is a first one.
  log.on_opened();
  EXPECT_EQ(log.on_failure("GetBuffer: 0x88890004"), "audio capture paused: GetBuffer: 0x88890004");
  EXPECT_EQ(log.on_failure("GetBuffer: 0x88890004"), std::nullopt);
}

TEST(AudioDeviceFollow, CheckedAfterMoreThanOneSecondAndChangedOnAnyDifference) {
  const MediaTime t0 = MediaTime{} + 100s;
  EXPECT_FALSE(device_check_due(t0, t0 + 1s));
  EXPECT_TRUE(device_check_due(t0, t0 + 1s + 1ns));

  const std::string speakers = "{0.0.0.00000000}.{speakers}";
  EXPECT_FALSE(default_device_changed(speakers, speakers));
  EXPECT_TRUE(default_device_changed(speakers, "{0.0.0.00000000}.{headphones}"));
  EXPECT_TRUE(default_device_changed(speakers, std::nullopt)) << "no default device any more";
}

TEST(AudioTexts, OpenedLine) {
  EXPECT_EQ(audio_opened_log({48000, 2, 32, true}), "audio loopback 48000 Hz, 2 ch, 32-bit");
}

}  // namespace
}  // namespace pellux::host::platform
