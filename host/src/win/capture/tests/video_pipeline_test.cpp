#include "win/capture/video_stream_start.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <dxgi.h>

#include <mutex>
#include <string>
#include <vector>

#include "i18n/tr.h"
#include "support/recording_connection.h"
#include "win/capture/duplication.h"

namespace pellux::host::win {
namespace {

class LogLines {
 public:
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(DuplicationUnavailable, OnlySessionWideFailuresFallBackToGdi) {
  struct Case {
    long hr;
    bool unavailable;
  };
  const Case cases[] = {
      {E_NOTIMPL, true},                           // Wine
      {DXGI_ERROR_UNSUPPORTED, true},              // basic display driver, Remote Desktop
      {DXGI_ERROR_SESSION_DISCONNECTED, true},     // a disconnected Remote Desktop session
      {DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, true},  // every duplication slot taken
      {E_ACCESSDENIED, false},                     // the secure desktop: a real error
      {E_OUTOFMEMORY, false},
      {E_INVALIDARG, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(duplication_unavailable(c.hr), c.unavailable) << std::hex << c.hr;
  }
  EXPECT_EQ(i18n::tr_in(i18n::UiLanguage::English, msg::kDuplicateOutputFailed, {"x"}),
            "DuplicateOutput: x (make sure Pellux Remote isn’t running inside a Remote Desktop "
            "(RDP) session)");
}

// Under Wine: DXGI lists the display, the D3D11 device opens, DuplicateOutput is not
// implemented so the GDI capture takes over (logged once), and then no encoder of any kind
// exists, so the start answers with the error reply the client sees. Where a PC has an
// encoder the stream starts instead, and the test stops it.
TEST(WinVideoStream, StartGoesThroughTheFallbacksToTheEncoderError) {
  test_support::RecordingConnection connection;
  platform::DisplayGeometry geometry;
  LogLines log;
  StreamOptions options;
  options.video.log = log.sink();
  platform::StreamParams params;
  params.max_width = 1280;
  params.max_height = 720;
  params.fps = 30;
  params.bitrate_kbps = 4000;
  params.h264 = true;
  auto stream = start_video_stream(geometry, params, connection.sender(), options);
  if (stream) {
    GTEST_SKIP() << "this system streams " << stream->facts().display.name;
  }
  ASSERT_FALSE(geometry.capture()->entries().empty()) << stream.error();
  EXPECT_EQ(stream.error(), i18n::tr(msg::kNoHardwareEncoder));
  const std::vector<std::string> lines = log.lines();
  ASSERT_GE(lines.size(), 2U) << stream.error();
  EXPECT_TRUE(lines[0].starts_with("video: desktop duplication unavailable (")) << lines[0];
  EXPECT_NE(lines[0].find("0x80004001"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("); capturing with GDI")) << lines[0];
  EXPECT_EQ(lines[1], "encoder: no hardware encoder started; trying the system's software encoders");
  connection.finish();
  EXPECT_TRUE(connection.frames().empty()) << "a failed start sends nothing";
}

}  // namespace
}  // namespace pellux::host::win
