// Pairing from pellux-viewer's window: the real pellux-host with its desktop user interface
// (desktop_ui_host_fixture.h) on one private Xvfb, the viewer with a new device key on
// another. The person at the viewer presses Enter on the pairing screen, the person at the
// computer answers the consent questions with Yes; the viewer then shows the desktop and the
// host keeps the device under the viewer's name.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "desktop_process_fixture.h"
#include "desktop_ui_bus_fixture.h"
#include "desktop_ui_host_fixture.h"
#include "desktop_ui_x11_fixture.h"
#include "desktop_x11_fixture.h"
#include "platform.h"

namespace pellux::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Follows both programs from outside by polling text: the viewer's output file tells its state,
// and window titles on the host's display tell when a question is up. Start order matters:
// displays and bus come before the host, and the host before the viewer, which is given the host's
// endpoint. Key presses go through xdotool to a window that was focused first. The steps use
// ASSERT because each one needs the state the previous one left behind.
constexpr const char* kViewer = PELLUX_VIEWER_BINARY;
constexpr std::string_view kConsentTitle = "Pellux Remote: New device wants to connect";
constexpr std::string_view kDevice = "Bob’s laptop";

TEST(ViewerPairing, PairsFromTheWindowWhenTheComputerSaysYes) {
  if (std::string_view(kViewer).empty()) GTEST_SKIP() << "pellux-viewer was not built (libsdl2-dev, libsdl2-ttf-dev)";
  for (const char* program : {"Xvfb", "xdotool", "dbus-daemon"}) {
    if (!find_program(program)) GTEST_SKIP() << program << " is not installed (xvfb, xdotool, dbus)";
  }
  // Declared first and so destroyed last, after the objects of the processes that write their logs
  // and keys below it.
  auto temp = client::TempDir::create("pellux-viewer-pair");
  ASSERT_TRUE(temp.has_value()) << temp.error();
  const fs::path dir = temp->path();
  auto host_x = PrivateXvfb::start(1024, 768, dir / "host-xvfb.log");
  ASSERT_TRUE(host_x.has_value()) << host_x.error();
  auto viewer_x = PrivateXvfb::start(800, 600, dir / "viewer-xvfb.log");
  ASSERT_TRUE(viewer_x.has_value()) << viewer_x.error();
  auto bus = PrivateSessionBus::start(dir / "bus");
  ASSERT_TRUE(bus.has_value()) << bus.error();
  auto services = FakeDesktopServices::start(bus->address());
  ASSERT_TRUE(services.has_value()) << services.error();
  auto host = UiHost::start(dir / "host", {host_x->display(), bus->address(), settings_json({})});
  ASSERT_TRUE(host.has_value()) << host.error();

  ProcessLaunch launch;
  launch.program = kViewer;
  launch.args = {host->endpoint(), "--config", (dir / "viewer-key").string(), "--name",
                 std::string(kDevice), "--no-audio", "--software"};
  // The bus address names a socket path the test never creates, so the viewer reaches neither the
  // session bus of whoever runs the test nor the host's private one. HOME likewise points into the
  // temporary directory.
  launch.env = environment_with({{"DISPLAY", viewer_x->display()},
                                 {"HOME", (dir / "viewer-home").string()},
                                 {"XAUTHORITY", std::nullopt},
                                 {"SDL_AUDIODRIVER", "dummy"},
                                 {"SDL_RENDER_DRIVER", "software"},
                                 {"ASAN_OPTIONS", "detect_leaks=0"},  // libX11's modules; see viewer_desktop_test
                                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()}});
  launch.output = dir / "viewer.out";
  auto viewer = BackgroundProcess::start(launch);
  ASSERT_TRUE(viewer.has_value()) << viewer.error();
  auto out = [&] { return read_text_file(dir / "viewer.out"); };

  ASSERT_TRUE(wait_until([&] { return out().find("pairing with ") != std::string::npos; }, 20s)) << out();
  // One snapshot for the search below: the viewer may still be writing, and both offsets must
  // refer to the same text.
  const std::string text = out();
  const auto w = text.find("window 0x");
  ASSERT_NE(w, std::string::npos) << text;
  // Skips the 7 characters of "window " and takes the run of hex digits and 'x'. With w = 0,
  // "window 0x1a00003," gives the 9 characters from 7 to 15, "0x1a00003". If the ID ends the text,
  // the count is huge and substr stops at the end.
  const std::string window = text.substr(w + 7, text.find_first_not_of("0123456789abcdefx", w + 7) - (w + 7));
  ASSERT_TRUE(xdotool(viewer_x->display(), {"windowfocus", "--sync", window}));
  ASSERT_TRUE(xdotool(viewer_x->display(), {"key", "Return"}));
  ASSERT_TRUE(wait_until([&] { return out().find("waiting for the answer on the computer") != std::string::npos; }, 10s))
      << out();

  // Two questions on the computer: the device, then whether it is the user's own.
  std::uint32_t previous = 0;
  for (int i = 0; i < 2; ++i) {
    std::optional<ScreenWindow> dialog;
    ASSERT_TRUE(wait_until([&] {
      for (const ScreenWindow& s : windows_titled(host_x->display(), kConsentTitle)) {
        // Both questions carry the same title, so only the window ID tells the second from the
        // first. Without this check a first dialog that is slow to close would be answered twice.
        // In round one previous is 0, which no X window uses as its ID.
        if (s.id != previous) dialog = s;
      }
      return dialog.has_value();
    }, 15s)) << "question " << i << "\n" << host->log_text();
    ASSERT_TRUE(xdotool(host_x->display(), {"windowfocus", "--sync", std::to_string(dialog->id)}));
    ASSERT_TRUE(xdotool(host_x->display(), {"key", "alt+y"}));
    previous = dialog->id;
  }
  ASSERT_TRUE(wait_until([&] { return out().find("streaming ") != std::string::npos; }, 30s))
      << out() << host->log_text();
  const std::string log = host->log_text();
  // The name holds a typographic apostrophe, so this and the next check also show that non-ASCII
  // text arrives unchanged in the host's log and settings.
  EXPECT_NE(log.find("pairing request from Bob’s laptop"), std::string::npos) << log;
  EXPECT_NE(host->settings_text().find("Bob’s laptop"), std::string::npos) << host->settings_text();
  EXPECT_EQ(viewer->stop(10s), 0) << out();
}

}  // namespace
}  // namespace pellux::e2e
