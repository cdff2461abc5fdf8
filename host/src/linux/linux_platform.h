// The Linux desktop platform as it stands before the X11 backend (capture, encoding, input,
// clipboard, cursor, tray, dialogs, accessibility) exists.
//
// What it can answer truthfully, it answers: the OS name "Linux", the computer name
// (COMPUTERNAME, else the host name), the Downloads folder, the adapters' MAC addresses and
// the keep-awake flag. Everything that needs the desktop reports that it is not there:
// no displays, so a stream or a screenshot fails with the localised "Display not found";
// no clipboard, cursor, mode change or UI tree; write operations return ENOSYS; pairing
// consent is always declined, so no device is ever paired without the user's decision.
// There is no tray yet, so notifications go to the host log instead of being dropped.
//
// Threads: every operation may be called from any thread at once; the only shared state
// is the keep-awake flag (an atomic); the display geometry tables arrive with the RandR
// listing. Lifetime: one object for the whole process, shared through HostState.
#pragma once

#include <atomic>
#include <memory>

#include "platform/desktop_platform.h"

namespace pellux::host::linux_desktop {

// The name HostHello shows when neither COMPUTERNAME nor the host name can be read.
inline constexpr std::string_view kComputerNameFallback = "Linux PC";

class LinuxPlatform final : public platform::DesktopPlatform {
 public:
  // `keep_awake` is the flag shared with the keep-awake thread (never null).
  explicit LinuxPlatform(std::shared_ptr<std::atomic<bool>> keep_awake);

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
  const std::shared_ptr<std::atomic<bool>> keep_awake_;
};

}  // namespace pellux::host::linux_desktop
