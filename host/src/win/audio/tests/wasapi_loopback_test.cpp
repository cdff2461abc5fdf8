#include "win/audio/wasapi_loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/log_lines.h"
#include "support/recording_connection.h"

namespace pellux::host::win {
namespace {

using namespace std::chrono_literals;

using test_support::LogLines;

// Under Wine (with the private null sink of scripts/wine-tests) the render endpoint and its
// mix format are there but loopback is not; without a sound server there is no render
// endpoint at all. Either way the thread retries once a second and logs the failure once;
// the first and only line names the failing step. On a PC the loopback opens instead and
// the line says so.
TEST(WasapiLoopback, RetriesWithOneLogLineOrOpens) {
  test_support::RecordingConnection connection;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto counters = std::make_shared<AudioCaptureCounters>();
  LogLines log;
  std::thread thread([&, sink = connection.sender()]() mutable {
    run_audio_capture(std::move(sink), stop, {log.sink(), counters});
  });
  // Two rounds of the outer loop (the first failure, a 1-s pause, the second), or an open.
  const auto until = std::chrono::steady_clock::now() + 10s;
  auto opened = [&] {
    const auto lines = log.lines();
    return !lines.empty() && lines.front().starts_with("audio loopback");
  };
  while (counters->failures.load() < 2 && !opened() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  const auto stopped_at = std::chrono::steady_clock::now();
  stop->store(true);
  thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 500ms)
      << "the stop flag is seen at once";

  const std::vector<std::string> lines = log.lines();
  ASSERT_FALSE(lines.empty());
  if (lines.front().starts_with("audio loopback ")) {
    EXPECT_EQ(counters->failures.load(), 0U);
    GTEST_SKIP() << "this system has loopback: " << lines.front();
  }
  EXPECT_GE(counters->failures.load(), 2U);
  EXPECT_EQ(lines.size(), 1U) << "failures after the first are counted, not logged";
  EXPECT_TRUE(lines.front().starts_with("audio capture paused: ")) << lines.front();
  if (std::getenv("PULSE_SERVER") != nullptr) {
    // scripts/wine-tests' null sink: Wine's endpoint refuses loopback at the capture client
    // (AUDCLNT_E_WRONG_ENDPOINT_TYPE).
    EXPECT_NE(lines.front().find("GetService: "), std::string::npos) << lines.front();
    EXPECT_NE(lines.front().find("0x88890003"), std::string::npos) << lines.front();
  } else {
    // No sound server: no default render endpoint at all, and the thread keeps retrying.
    EXPECT_NE(lines.front().find("GetDefaultAudioEndpoint: "), std::string::npos) << lines.front();
  }
  EXPECT_EQ(counters->packets_sent.load(), 0U);
  connection.finish();
  EXPECT_TRUE(connection.frames().empty());
}

// With the connection closed the thread ends by itself, without a stop flag.
TEST(WasapiLoopback, EndsWhenTheConnectionCloses) {
  test_support::RecordingConnection connection;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  platform::OutgoingSink sink = connection.sender();
  connection.fail_writes();
  sink.send(proto::MessageKind::Audio, proto::Bytes{1});  // a write fails: closed from now on
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!sink.is_closed() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(sink.is_closed());
  const auto started = std::chrono::steady_clock::now();
  run_audio_capture(std::move(sink), stop, {[](std::string_view) {}, nullptr});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

}  // namespace
}  // namespace pellux::host::win
