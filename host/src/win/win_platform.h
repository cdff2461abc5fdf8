// The Windows desktop platform: the interactive desktop of the user's logon session.
//
// Input goes through SendInput (input/send_input.h), the pointer through GetCursorInfo and
// GDI (cursor/gdi_cursor.h), screenshots through a GDI BitBlt of the screen
// (shot/gdi_screenshot.h), the clipboard through the Win32 clipboard (clipboard/
// win_clipboard.h), the UI tree through UI Automation on a multithreaded-apartment thread
// (uia/uia_tree.h); pairing asks the user in two message boxes (shell/message_box.h) and
// notifications become balloons of the tray icon (shell/tray_window.h).
//
// The displays and the video and audio pipelines (DXGI, Direct3D 11, Media Foundation,
// WASAPI) come in through the options: until they are given, the display walk is the GDI
// monitor walk of display_walk_gdi.h and a stream answers "video capture is not available
// in this build".
//
// Threads: every operation may be called from any thread at once (the geometry tables have
// their own locks; the keep-awake flag is atomic). Lifetime: one object for the process.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/desktop_platform.h"
#include "platform/display_list.h"

namespace pellux::host::win {

// The name HostHello shows when COMPUTERNAME is not set.
inline constexpr std::string_view kComputerNameFallback = "Windows PC";
inline constexpr std::string_view kStreamNotAvailable =
    "video capture is not available in this build";

using DisplayWalk = std::function<std::optional<std::vector<platform::RecordedAdapter>>()>;
using StreamStarter = std::function<std::expected<platform::VideoStream, std::string>(
    std::span<const proto::DisplayInfo> displays, const platform::CaptureGeometryTable& capture,
    const platform::StreamParams& params, const platform::OutgoingSink& sink)>;

struct WinPlatformOptions {
  // The walk over the adapters and outputs; empty: the GDI monitor walk. Nothing back: the
  // walk could not start, and the tables stay as they were.
  DisplayWalk walk_displays;
  // Starts the capture and encode pipelines; empty: kStreamNotAvailable.
  StreamStarter start_stream;
  // Shows a tray balloon; empty: the tray window's (shell/tray_window.h).
  std::function<void(std::string_view text)> notify;
  // How long each pairing question waits before it counts as No.
  std::chrono::milliseconds question_timeout{120000};
};

class WinPlatform final : public platform::DesktopPlatform {
 public:
  explicit WinPlatform(std::shared_ptr<std::atomic<bool>> keep_awake,
                       WinPlatformOptions options = {});

  std::string os_name() override;
  std::string computer_name() override;
  std::vector<proto::DisplayInfo> list_displays() override;
  std::expected<platform::VideoStream, std::string> start_video_stream(
      const platform::StreamParams& params, platform::OutgoingSink sink) override;
  std::optional<platform::ModeGuard> fit_display_mode(std::optional<platform::DisplayId> display_id,
                                                      std::int64_t client_width,
                                                      std::int64_t client_height) override;
  std::unique_ptr<platform::InputInjector> new_input_injector() override;
  std::optional<std::string> read_clipboard_text() override;
  platform::SystemStatus write_clipboard_text(std::string_view text) override;
  std::optional<proto::Bytes> read_clipboard_image() override;
  void write_clipboard_image(proto::ByteView png) override;
  std::uint32_t clipboard_sequence() override;
  platform::CursorResult cursor_state(const proto::DisplayInfo& display,
                                      platform::CursorSlot& slot) override;
  platform::ConsentAnswer pairing_consent(std::string_view device_name,
                                          std::string_view confirmation_number,
                                          std::optional<std::uint32_t> requested_seconds) override;
  void tray_notification(std::string_view text) override;
  platform::SystemStatus lock_workstation() override;
  void set_keep_awake(bool keep_awake) override;
  std::filesystem::path downloads_folder() override;
  std::vector<std::string> mac_addresses() override;
  std::expected<platform::Screenshot, std::string> screenshot(
      std::optional<platform::DisplayId> display_id,
      std::optional<std::uint32_t> max_size) override;
  std::expected<platform::UiTree, std::string> ui_tree() override;

 private:
  const std::shared_ptr<std::atomic<bool>> keep_awake_;
  const WinPlatformOptions options_;
  platform::DisplayGeometry geometry_;
};

}  // namespace pellux::host::win
