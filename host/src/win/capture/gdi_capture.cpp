#include "win/capture/gdi_capture.h"

#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "os/text_win.h"

namespace pellux::host::win {

struct GdiCapture::State {
  platform::DesktopRect rect;
  std::chrono::nanoseconds interval{};
  std::int32_t width = 0;
  std::int32_t height = 0;
  HDC screen = nullptr;
  HDC memory = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  std::uint8_t* bits = nullptr;    // the DIB section's pixels, owned by `bitmap`
  std::vector<std::uint8_t> last;  // the last image handed out
  bool have_last = false;
  std::optional<platform::MediaTime> last_grab;
  std::string error;

  ~State() {
    if (memory != nullptr && previous != nullptr) ::SelectObject(memory, previous);
    if (bitmap != nullptr) ::DeleteObject(bitmap);
    if (memory != nullptr) ::DeleteDC(memory);
    if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  }
  std::size_t bytes() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  }
};

namespace {
std::string last_error_text(std::string_view step) {
  return fmt::format("{}: {}", step, os::win32_error_text(::GetLastError()));
}
}  // namespace

GdiCapture::GdiCapture(std::unique_ptr<State> state) : state_(std::move(state)) {}
GdiCapture::GdiCapture(GdiCapture&&) noexcept = default;
GdiCapture& GdiCapture::operator=(GdiCapture&&) noexcept = default;
GdiCapture::~GdiCapture() = default;

std::expected<GdiCapture, std::string> GdiCapture::create(const platform::DesktopRect& rect,
                                                          std::chrono::nanoseconds interval) {
  auto state = std::make_unique<State>();
  state->rect = rect;
  state->interval = interval;
  state->width = rect.right - rect.left;
  state->height = rect.bottom - rect.top;
  if (state->width <= 0 || state->height <= 0) {
    return std::unexpected(
        fmt::format("CreateDIBSection: empty area {}x{}", state->width, state->height));
  }
  // The DC of the whole virtual screen: BitBlt then takes desktop coordinates.
  state->screen = ::GetDC(nullptr);
  if (state->screen == nullptr) return std::unexpected(last_error_text("GetDC"));
  state->memory = ::CreateCompatibleDC(state->screen);
  if (state->memory == nullptr) return std::unexpected(last_error_text("CreateCompatibleDC"));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = state->width;
  info.bmiHeader.biHeight = -state->height;  // top-down: row 0 is the top of the screen
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  state->bitmap = ::CreateDIBSection(state->memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (state->bitmap == nullptr || bits == nullptr) {
    return std::unexpected(last_error_text("CreateDIBSection"));
  }
  state->bits = static_cast<std::uint8_t*>(bits);
  state->previous = ::SelectObject(state->memory, state->bitmap);
  state->last.resize(state->bytes());
  return GdiCapture(std::move(state));
}

std::expected<void, std::string> GdiCapture::grab() {
  State& s = *state_;
  // CAPTUREBLT takes layered (translucent) windows too, as the screen shows them.
  if (!::BitBlt(s.memory, 0, 0, s.width, s.height, s.screen, s.rect.left, s.rect.top,
                SRCCOPY | CAPTUREBLT)) {
    return std::unexpected(last_error_text("BitBlt"));
  }
  ::GdiFlush();  // the DIB section's bits are complete only after the batch is flushed
  return {};
}

platform::CaptureEvent GdiCapture::capture(std::chrono::milliseconds timeout) {
  State& s = *state_;
  platform::MediaTime now = platform::MediaClock::now();
  if (s.last_grab) {
    const platform::MediaTime due = *s.last_grab + s.interval;
    if (due > now) {
      if (due - now > timeout) {
        std::this_thread::sleep_for(timeout);
        return platform::CaptureEvent::kTimeout;
      }
      std::this_thread::sleep_until(due);
      now = platform::MediaClock::now();
    }
  }
  s.last_grab = now;
  if (auto grabbed = grab(); !grabbed) {
    s.error = grabbed.error();
    return platform::CaptureEvent::kSourceLost;
  }
  if (s.have_last && std::memcmp(s.last.data(), s.bits, s.bytes()) == 0) {
    return platform::CaptureEvent::kNoChange;
  }
  std::memcpy(s.last.data(), s.bits, s.bytes());
  s.have_last = true;
  return platform::CaptureEvent::kNewImage;
}

platform::BgraPicture GdiCapture::image() const {
  return {state_->last.data(), static_cast<std::uint32_t>(state_->width),
          static_cast<std::uint32_t>(state_->height), static_cast<std::size_t>(state_->width) * 4};
}

platform::BgraPicture GdiCapture::screen() const {
  return {state_->bits, static_cast<std::uint32_t>(state_->width),
          static_cast<std::uint32_t>(state_->height), static_cast<std::size_t>(state_->width) * 4};
}

platform::PixelSize GdiCapture::size() const {
  return {static_cast<std::uint32_t>(state_->width), static_cast<std::uint32_t>(state_->height)};
}

const std::string& GdiCapture::last_error() const { return state_->error; }

}  // namespace pellux::host::win
