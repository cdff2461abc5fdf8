// DesktopPlatform: everything the session engine does with the desktop, behind one object.
//
// The session engine never calls the OS's desktop services itself. The host creates one
// DesktopPlatform at start-up (the Windows backend in host/src/win, the Linux X11 backend in
// host/src/linux; the tests use host/tests/support/fake_platform.h) and shares it with every
// session until the process ends. The twenty operations below are in the order of the
// platform's table; each backend implements all of them.
//
// The platform holds three shared members that backends keep for its whole life: the
// capture and input geometry tables (display_list.h, refreshed by every display listing)
// and the keep-awake flag (shared with the keep-awake thread, os/keep_awake.h).
//
// Threads: every operation may be called from any session thread, also at the same time as
// others, unless its comment says otherwise. Operations that block say so. Objects handed
// out (VideoStream, ModeGuard, InputInjector) belong to the caller and may outlive the call
// but not the platform.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "msg/records.h"
#include "platform/consent.h"
#include "platform/cursor_state.h"
#include "platform/display_geometry.h"
#include "platform/input_injector.h"
#include "platform/mode_guard.h"
#include "platform/outgoing_sink.h"
#include "platform/screenshot.h"
#include "platform/stream_params.h"
#include "platform/ui_tree.h"
#include "platform/video_stream.h"

namespace pellux::host::platform {

// 0 on success, else the system's error code (Windows: GetLastError).
using SystemStatus = std::uint32_t;

class DesktopPlatform {
 public:
  virtual ~DesktopPlatform() = default;

  // 1. The operating system's name for HostHello ("Windows" on Windows).
  virtual std::string os_name() = 0;

  // 2. The computer's name for HostHello (computer_name.h).
  virtual std::string computer_name() = 0;

  // 3. The attached displays in enumeration order (display_list.h). Refreshes both geometry
  // tables, unless the walk could not start at all (then the list is empty and the tables
  // stay as they were).
  virtual std::vector<proto::DisplayInfo> list_displays() = 0;

  // 4. Lists the displays and starts a stream on the chosen one (stream_start.h). Blocks up
  // to 10 s for the pipeline's start report. The pipeline threads send video (kind 13) and
  // audio (kind 16) through their own copies of `sink`. Errors are the localised or system
  // texts the session sends to the client unchanged.
  virtual std::expected<VideoStream, std::string> start_video_stream(const StreamParams& params,
                                                                     OutgoingSink sink) = 0;

  // 5. Changes the display's mode to suit a client screen of the given size (mode_fit.h):
  // the display with `display_id`, or the one at the desktop origin when absent. Nothing
  // when no change was made, whatever the reason.
  virtual std::optional<ModeGuard> fit_display_mode(std::optional<DisplayId> display_id,
                                                    std::int64_t client_width,
                                                    std::int64_t client_height) = 0;

  // 6. A new injector for one connection, aimed at the first display of the input table.
  virtual std::unique_ptr<InputInjector> new_input_injector() = 0;

  // 7. The clipboard's text, unless the clipboard holds none or is marked private (content
  // that password managers mark as not to be monitored).
  virtual std::optional<std::string> read_clipboard_text() = 0;

  // 8. Replaces the clipboard's content with `text`.
  virtual SystemStatus write_clipboard_text(std::string_view text) = 0;

  // 9. The clipboard's image as PNG, unless it holds none, holds text (text takes
  // precedence), is marked private, or the image is over the size limits.
  virtual std::optional<proto::Bytes> read_clipboard_image() = 0;

  // 10. Replaces the clipboard's content with the PNG image (and a bitmap form of it). An
  // image that can't be decoded or is too large is not written; nothing is reported.
  virtual void write_clipboard_image(proto::ByteView png) = 0;

  // 11. A number that changes on every change of the clipboard, the host's own writes
  // included (Windows: GetClipboardSequenceNumber).
  virtual std::uint32_t clipboard_sequence() = 0;

  // 12. The pointer relative to `display` (only its id is used). `slot` is the calling
  // session's last-shape slot; only that session's polling thread may pass it.
  virtual CursorResult cursor_state(const proto::DisplayInfo& display, CursorSlot& slot) = 0;

  // 13. Asks the user whether to allow a new device (consent.h). `confirmation_number` is
  // the six digits both screens show; `requested_seconds` is the limited time the client
  // asked for, if any. Blocks until the user answers (each question counts as No after
  // 120 s without an answer); called on the pairing's own consent thread.
  virtual ConsentAnswer pairing_consent(std::string_view device_name,
                                        std::string_view confirmation_number,
                                        std::optional<std::uint32_t> requested_seconds) = 0;

  // 14. Shows a tray notification. Returns at once; dropped before the tray exists.
  virtual void tray_notification(std::string_view text) = 0;

  // 15. Locks the workstation (after time-limited remote help ends).
  virtual SystemStatus lock_workstation() = 0;

  // 16. Stores the keep-awake flag; the keep-awake thread follows it within its period.
  virtual void set_keep_awake(bool keep_awake) = 0;

  // 17. The folder received files go to (os/user_paths.h).
  virtual std::filesystem::path downloads_folder() = 0;

  // 18. The MAC addresses of the network adapters, as texts (net/wake.h).
  virtual std::vector<std::string> mac_addresses() = 0;

  // 19. A PNG of the display with `display_id` (else the main, else the first), its longest
  // side scaled down to `max_size` when that is given, not 0 and smaller. Errors: the
  // localised "Display not found" and "Screenshot failed (the sign-in screen or a UAC prompt
  // may be showing)". Runs on the calling thread.
  virtual std::expected<Screenshot, std::string> screenshot(std::optional<DisplayId> display_id,
                                                            std::optional<std::uint32_t> max_size) = 0;

  // 20. The foreground application's UI tree (ui_tree.h), or the error text. May block up to
  // a few seconds (the walk's own budget) plus one slow accessibility call.
  virtual std::expected<UiTree, std::string> ui_tree() = 0;
};

}  // namespace pellux::host::platform
