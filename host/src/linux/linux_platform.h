// The Linux desktop platform: the X11 desktop named by $DISPLAY (or the options), reached
// through xcb, libavcodec, PulseAudio, AT-SPI and D-Bus; the GTK desktop (gtk_desktop.h)
// supplies the pairing question.
//
// Displays come from RandR (x11_randr.h); each listing refreshes the capture and input
// geometry tables, which the stream, the injectors, the cursor and the screenshots read. A
// stream runs the X11 video pipeline on "vc-video" (x11_video_pipeline.h) and the PulseAudio
// capture on "vc-audio" (audio_capture.h); a mode fit switches the CRTC with RandR
// (x11_mode_fit.h); input goes through XTEST (x11_input.h), the cursor through XFixes
// (x11_cursor.h), the clipboard through the CLIPBOARD selection (x11_clipboard.h), the UI
// tree through AT-SPI (atspi_tree.h). Each of them keeps its own X connection, so no two
// threads share an event queue. The cursor source and the clipboard are opened on first use
// and, while the X server does not answer, tried again at most every 5 s.
//
// Without an X server the listing is empty, so a stream or a screenshot fails with the
// localised "Display not found". Without a consent function pairing is always declined (no
// device is ever paired without the user's decision), and without a notifier notifications
// go to the host log.
//
// Threads: every operation may be called from any thread at once; shared state is the
// keep-awake flag (an atomic), the geometry tables (each under its own lock) and the lazily
// opened parts (each under its own mutex, which is not held while they work).
// Lifetime: one object for the whole process, shared through HostState; streams it starts
// must end before it does (the session ends them).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "linux/atspi_ui_tree.h"
#include "linux/audio_capture.h"
#include "linux/x11_clipboard.h"
#include "linux/x11_cursor.h"
#include "linux/x11_video_pipeline.h"
#include "platform/desktop_platform.h"
#include "platform/display_list.h"

namespace pellux::host::linux_desktop {

// The name HostHello shows when neither COMPUTERNAME nor the host name can be read.
inline constexpr std::string_view kComputerNameFallback = "Linux PC";

struct LinuxPlatformOptions {
  // The X display of the desktop; nothing: $DISPLAY.
  std::optional<std::string> display_name;
  // The stream pipelines' settings (the display name above is copied into the video's).
  linux_x11::VideoPipelineOptions video;
  AudioCaptureOptions audio;
  // The pairing question on the user's screen (the GTK desktop's); empty: no one can be
  // asked, so every pairing is declined.
  std::function<platform::ConsentAnswer(std::string_view device_name,
                                        std::string_view confirmation_number,
                                        std::optional<std::uint32_t> requested_seconds)>
      consent;
  // Shows a notification (desktop_notify.h); empty: the text goes to the host log.
  std::function<void(std::string_view text)> notify;
  // Locks the session (desktop_lock.h); empty: lock_workstation() of desktop_lock.h.
  std::function<platform::SystemStatus()> lock;
};

class LinuxPlatform final : public platform::DesktopPlatform {
 public:
  // `keep_awake` is the flag shared with the keep-awake thread (never null).
  explicit LinuxPlatform(std::shared_ptr<std::atomic<bool>> keep_awake,
                         LinuxPlatformOptions options = {});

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
      std::optional<platform::DisplayId> display_id, std::optional<std::uint32_t> max_size) override;
  std::expected<platform::UiTree, std::string> ui_tree() override;

 private:
  std::optional<std::string_view> display_name() const;
  // The cursor source, opened on first use and again at most every few seconds while the
  // X server does not answer.
  linux_x11::X11Cursor* cursor_source();
  // The clipboard, likewise.
  linux_x11::X11Clipboard* clipboard();

  const std::shared_ptr<std::atomic<bool>> keep_awake_;
  const LinuxPlatformOptions options_;
  platform::DisplayGeometry geometry_;  // refreshed by every listing

  std::mutex cursor_mutex_;  // guards the two members below, not the polls themselves
  std::optional<linux_x11::X11Cursor> cursor_;
  std::optional<std::chrono::steady_clock::time_point> cursor_attempt_;

  std::mutex clipboard_mutex_;  // guards the two members below, not the clipboard's calls
  std::unique_ptr<linux_x11::X11Clipboard> clipboard_;
  std::optional<std::chrono::steady_clock::time_point> clipboard_attempt_;

  std::mutex ui_tree_mutex_;  // guards the creation of ui_tree_ (its thread starts then)
  std::unique_ptr<AtspiUiTree> ui_tree_;
};

}  // namespace pellux::host::linux_desktop
