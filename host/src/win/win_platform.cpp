/*
 * Answers the platform's requests by forwarding them to the Win32 helpers, with injected options
 * taking the place of the display walk, the stream start and the notification when they are set.
 * The shared state is the geometry table: list_displays publishes it, and input, cursor, capture,
 * screenshot and UI tree calls read it. Streams, screenshots and UI tree reads therefore list the
 * displays again first, while the cursor and a new injector use whatever was published last.
 */
#include "win/win_platform.h"

#include <windows.h>

#include <fmt/format.h>

#include "i18n/language.h"
#include "log/log.h"
#include "net/wake.h"
#include "os/user_paths.h"
#include "platform/computer_name.h"
#include "platform/consent_dialog.h"
#include "platform/ui_tree_walk.h"
#include "win/clipboard/win_clipboard.h"
#include "win/cursor/gdi_cursor.h"
#include "win/display_walk_gdi.h"
#include "win/input/send_input.h"
#include "win/shell/message_box.h"
#include "win/shell/tray_window.h"
#include "win/shot/gdi_screenshot.h"
#include "win/uia/uia_tree.h"

namespace pellux::host::win {

// The flag is shared with the caller: this class only stores into it, and whoever holds the other
// reference acts on it.
WinPlatform::WinPlatform(std::shared_ptr<std::atomic<bool>> keep_awake, WinPlatformOptions options)
    : keep_awake_(std::move(keep_awake)), options_(std::move(options)) {}

std::string WinPlatform::os_name() { return "Windows"; }

std::string WinPlatform::computer_name() {
  return platform::computer_name_or(os::computer_name(), kComputerNameFallback);
}

std::vector<proto::DisplayInfo> WinPlatform::list_displays() {
  auto walked = options_.walk_displays ? options_.walk_displays() : walk_monitors_gdi();
  // A failed walk returns before publish, so callers get an empty list while the geometry keeps
  // its last good tables.
  if (!walked) return {};
  platform::DisplayListing listing = platform::build_display_listing(*walked);
  // Publish has to come before the move below, which empties the listing's displays. The move is
  // written out because a member of a local is not moved implicitly.
  geometry_.publish(listing);
  return std::move(listing.displays);
}

std::expected<platform::VideoStream, std::string> WinPlatform::start_video_stream(
    const platform::StreamParams& params, platform::OutgoingSink sink) {
  // Runs even when no stream starter is set, so the geometry is refreshed before the request is
  // refused.
  const std::vector<proto::DisplayInfo> displays = list_displays();
  if (!options_.start_stream) return std::unexpected(std::string(kStreamNotAvailable));
  return options_.start_stream(displays, *geometry_.capture(), params, sink);
}

// The display modes belong to the display walk's owner; without one nothing is changed.
std::optional<platform::ModeGuard> WinPlatform::fit_display_mode(std::optional<platform::DisplayId>,
                                                                 std::int64_t, std::int64_t) {
  return std::nullopt;
}

std::unique_ptr<platform::InputInjector> WinPlatform::new_input_injector() {
  return make_send_input_injector(geometry_.input());
}

std::optional<std::string> WinPlatform::read_clipboard_text() { return clipboard_read_text(); }

platform::SystemStatus WinPlatform::write_clipboard_text(std::string_view text) {
  return clipboard_write_text(text);
}

std::optional<proto::Bytes> WinPlatform::read_clipboard_image() { return clipboard_read_image(); }

void WinPlatform::write_clipboard_image(proto::ByteView png) { clipboard_write_image(png); }

std::uint32_t WinPlatform::clipboard_sequence() { return ::GetClipboardSequenceNumber(); }

platform::CursorResult WinPlatform::cursor_state(const proto::DisplayInfo& display,
                                                 platform::CursorSlot& slot) {
  // Does not walk the displays again, which keeps a frequent poll cheap; a display that was never
  // published is not in this table.
  return gdi_cursor_state(*geometry_.input(), display, slot);
}

platform::ConsentAnswer WinPlatform::pairing_consent(
    std::string_view device_name, std::string_view confirmation_number,
    std::optional<std::uint32_t> requested_seconds) {
  platform::ConsentPorts ports;
  // Copied to a local so that the ask closure holds the value itself and needs no pointer to this
  // object.
  const auto timeout = options_.question_timeout;
  ports.ask = [timeout](std::string_view text, std::string_view title) {
    return ask_yes_no(text, title, false, nullptr, timeout);
  };
  // Goes through tray_notification, so a notify option also receives the balloons of the pairing
  // question.
  ports.balloon = [this](std::string_view text) { tray_notification(text); };
  ports.beep = [] { ::MessageBeep(MB_ICONQUESTION); };
  ports.log = [](std::string_view line) { log(line); };
  return platform::run_consent(device_name, confirmation_number, requested_seconds, ports,
                               i18n::ui_language());
}

void WinPlatform::tray_notification(std::string_view text) {
  if (options_.notify) return options_.notify(text);
  post_tray_notification(text);
}

platform::SystemStatus WinPlatform::lock_workstation() {
  // 0 means the request was accepted. Windows locks asynchronously, so the screen may not be
  // locked yet when this returns.
  return ::LockWorkStation() ? 0 : ::GetLastError();
}

void WinPlatform::set_keep_awake(bool keep_awake) { keep_awake_->store(keep_awake); }

std::filesystem::path WinPlatform::downloads_folder() { return os::downloads_folder(); }

std::vector<std::string> WinPlatform::mac_addresses() { return net::mac_addresses(); }

std::expected<platform::Screenshot, std::string> WinPlatform::screenshot(
    std::optional<platform::DisplayId> display_id, std::optional<std::uint32_t> max_size) {
  const std::vector<proto::DisplayInfo> displays = list_displays();
  return gdi_screenshot(displays, *geometry_.input(), display_id, max_size);
}

std::expected<platform::UiTree, std::string> WinPlatform::ui_tree() {
  const std::vector<proto::DisplayInfo> displays = list_displays();
  // The origin is looked up in the tables just refreshed; if it cannot be found, its error is
  // returned and no UI thread is started.
  auto origin = platform::main_display_origin(displays, *geometry_.input());
  if (!origin) return std::unexpected(origin.error());
  return read_uia_tree(*origin);
}

}  // namespace pellux::host::win
