/*
 * Carries out the platform operations by handing each to an X11, AT-SPI, D-Bus or OS helper.
 * list_displays() is the hub: it publishes fresh geometry, and start_video_stream(), screenshot()
 * and ui_tree() call it before they read the tables. The clipboard and the cursor source are
 * opened at first use and kept once that succeeds, with failed attempts spaced out. Consent,
 * notifications and locking go to the functions in the options when these are set, and otherwise
 * to a fallback here.
 */
#include "linux/linux_platform.h"

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "i18n/tr.h"
#include "linux/desktop_lock.h"
#include "linux/x11_connection.h"
#include "linux/x11_input.h"
#include "linux/x11_mode_fit.h"
#include "linux/x11_randr.h"
#include "linux/x11_screenshot.h"
#include "log/log.h"
#include "net/wake.h"
#include "os/user_paths.h"
#include "platform/computer_name.h"
#include "platform/display_list.h"
#include "platform/stream_start.h"
#include "platform/ui_tree_walk.h"

namespace pellux::host::linux_desktop {
namespace {

// The answer of a clipboard write while no X server can be reached.
constexpr platform::SystemStatus kNotSupported = ENOSYS;

// Copies the display name into the video settings before options_ is initialised, since that
// member is const afterwards. Without it the stream could capture another display than the one
// listed.
LinuxPlatformOptions with_display(LinuxPlatformOptions options) {
  options.video.display_name = options.display_name;
  return options;
}

}  // namespace

LinuxPlatform::LinuxPlatform(std::shared_ptr<std::atomic<bool>> keep_awake,
                             LinuxPlatformOptions options)
    : keep_awake_(std::move(keep_awake)), options_(with_display(std::move(options))) {}

// The view points into options_, which is const and lives as long as this object, so it may be
// passed on without a copy.
std::optional<std::string_view> LinuxPlatform::display_name() const {
  if (!options_.display_name) return std::nullopt;
  return *options_.display_name;
}

std::string LinuxPlatform::os_name() { return "Linux"; }

std::string LinuxPlatform::computer_name() {
  return platform::computer_name_or(os::computer_name(), kComputerNameFallback);
}

// A listing that cannot start (no X server, no screen) leaves the tables as they were.
std::vector<proto::DisplayInfo> LinuxPlatform::list_displays() {
  auto connection = linux_x11::X11Connection::open(display_name());
  if (!connection) return {};
  auto listing = linux_x11::read_display_listing(*connection);
  if (!listing) {
    log(fmt::format("displays: {}", listing.error()));
    return {};
  }
  // Must come before the return, which moves the displays out of the listing.
  geometry_.publish(*listing);
  return std::move(listing->displays);
}

std::expected<platform::VideoStream, std::string> LinuxPlatform::start_video_stream(
    const platform::StreamParams& params, platform::OutgoingSink sink) {
  // The listing refreshes the table that geometry_.capture() reads below. An empty list is passed
  // on unchecked, and the shared start function turns it into the error.
  const std::vector<proto::DisplayInfo> displays = list_displays();
  return platform::start_video_stream_with(displays, *geometry_.capture(), params, sink,
                                           linux_x11::video_pipeline_body(options_.video),
                                           audio_capture_body(options_.audio));
}

std::optional<platform::ModeGuard> LinuxPlatform::fit_display_mode(
    std::optional<platform::DisplayId> display_id, std::int64_t client_width,
    std::int64_t client_height) {
  // This connection is made for the one fit and moved into it, so it is not shared with the other
  // parts.
  auto connection = linux_x11::X11Connection::open(display_name());
  if (!connection) return std::nullopt;
  return linux_x11::fit_display_mode(std::move(*connection), display_id, client_width,
                                     client_height);
}

std::unique_ptr<platform::InputInjector> LinuxPlatform::new_input_injector() {
  return linux_x11::make_x11_input_injector(geometry_.input(), display_name());
}

namespace {

// How often a desktop part that could not reach the X server is tried again.
constexpr auto kReconnectEvery = std::chrono::seconds(5);

}  // namespace

// The lock is held while opening, so two threads cannot open two clipboards; a second caller waits
// for the first attempt. The pointer is used after the lock is released, which holds because
// clipboard_ is not reset once set.
linux_x11::X11Clipboard* LinuxPlatform::clipboard() {
  std::lock_guard lock(clipboard_mutex_);
  if (clipboard_) return clipboard_.get();
  const auto now = std::chrono::steady_clock::now();
  // After an attempt at 10 s fails, calls at 12 s or 14.9 s return null at once, and a call at 15
  // s tries again. The steady clock keeps changes of the system time out of this.
  if (clipboard_attempt_ && now - *clipboard_attempt_ < kReconnectEvery) return nullptr;
  // Noted before opening, so a failed attempt counts too and the interval runs from its start.
  clipboard_attempt_ = now;
  linux_x11::X11ClipboardOptions options;
  options.display = options_.display_name;
  auto opened = linux_x11::X11Clipboard::open(options);
  if (!opened) {
    log(fmt::format("clipboard: {}", opened.error()));
    return nullptr;
  }
  clipboard_ = std::move(*opened);
  return clipboard_.get();
}

// Once made, the clipboard lives as long as the platform and serialises its own calls.
std::optional<std::string> LinuxPlatform::read_clipboard_text() {
  auto* c = clipboard();
  return c ? c->read_text() : std::nullopt;
}

platform::SystemStatus LinuxPlatform::write_clipboard_text(std::string_view text) {
  auto* c = clipboard();
  return c ? c->write_text(text) : kNotSupported;
}

std::optional<proto::Bytes> LinuxPlatform::read_clipboard_image() {
  auto* c = clipboard();
  return c ? c->read_image() : std::nullopt;
}

void LinuxPlatform::write_clipboard_image(proto::ByteView png) {
  // Without a clipboard the image is dropped silently, as this operation has no status to return.
  if (auto* c = clipboard()) c->write_image(png);
}

// Without a clipboard nothing ever changes it.
std::uint32_t LinuxPlatform::clipboard_sequence() {
  auto* c = clipboard();
  return c ? c->sequence() : 0;
}

// Works like clipboard() but with its own mutex and attempt time, so a failure of one does not
// delay the other. The source lives inside the optional, and the returned address stays valid
// because cursor_ is not emplaced again once it holds a value.
linux_x11::X11Cursor* LinuxPlatform::cursor_source() {
  std::lock_guard lock(cursor_mutex_);
  if (cursor_) return &*cursor_;
  const auto now = std::chrono::steady_clock::now();
  if (cursor_attempt_ && now - *cursor_attempt_ < kReconnectEvery) return nullptr;
  cursor_attempt_ = now;
  auto opened = linux_x11::X11Cursor::open(geometry_.input(), display_name());
  if (!opened) {
    log(fmt::format("cursor: {}", opened.error()));
    return nullptr;
  }
  cursor_.emplace(std::move(*opened));
  return &*cursor_;
}

platform::CursorResult LinuxPlatform::cursor_state(const proto::DisplayInfo& display,
                                                   platform::CursorSlot& slot) {
  // The source serialises its own polls; once made it lives as long as the platform.
  linux_x11::X11Cursor* source = cursor_source();
  if (source == nullptr) return std::nullopt;
  return source->cursor_state(display, slot);
}

platform::ConsentAnswer LinuxPlatform::pairing_consent(
    std::string_view device_name, std::string_view confirmation_number,
    std::optional<std::uint32_t> requested_seconds) {
  if (options_.consent) {
    return options_.consent(device_name, confirmation_number, requested_seconds);
  }
  // Pairing grants control of this computer; without a dialog to ask the user, the only
  // safe answer is no.
  log(fmt::format("pairing: no consent dialog on this desktop; declined \u201c{}\u201d",
                  log_safe(device_name)));
  return platform::consent::Declined{};
}

void LinuxPlatform::tray_notification(std::string_view text) {
  // The return ends the function here, so a text given to the notifier is not logged as well.
  if (options_.notify) return options_.notify(text);
  log(fmt::format("notification: {}", log_safe(text)));
}

platform::SystemStatus LinuxPlatform::lock_workstation() {
  // The namespace qualifier is needed: a plain lock_workstation() would find this member function
  // and call itself without end.
  return options_.lock ? options_.lock() : linux_desktop::lock_workstation();
}

void LinuxPlatform::set_keep_awake(bool keep_awake) { keep_awake_->store(keep_awake); }

std::filesystem::path LinuxPlatform::downloads_folder() { return os::downloads_folder(); }

std::vector<std::string> LinuxPlatform::mac_addresses() { return net::mac_addresses(); }

std::expected<platform::Screenshot, std::string> LinuxPlatform::screenshot(
    std::optional<platform::DisplayId> display_id, std::optional<std::uint32_t> max_size) {
  // Called for its side effect as well: it refreshes the input geometry that is dereferenced in
  // the next statement.
  const std::vector<proto::DisplayInfo> displays = list_displays();
  return linux_x11::screenshot(displays, *geometry_.input(), display_id, max_size,
                               display_name());
}

std::expected<platform::UiTree, std::string> LinuxPlatform::ui_tree() {
  const std::vector<proto::DisplayInfo> displays = list_displays();
  auto origin = platform::main_display_origin(displays, *geometry_.input());
  // Leaves before the reader is created, so a request that finds no main display does not start
  // its thread.
  if (!origin) return std::unexpected(origin.error());
  AtspiUiTree* tree = nullptr;
  {
    // The reader's thread ("vc-atspi") starts with the first request, not with the host.
    std::lock_guard lock(ui_tree_mutex_);
    if (!ui_tree_) ui_tree_ = std::make_unique<AtspiUiTree>();
    tree = ui_tree_.get();
  }
  // Runs outside the lock, so a slow walk does not hold up another caller at the mutex. The raw
  // pointer stays good because ui_tree_ is not replaced once made.
  return tree->read_ui_tree(*origin);
}

}  // namespace pellux::host::linux_desktop
