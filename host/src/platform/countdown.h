// The countdown window's texts and its once-a-second refresh decision. The backend draws
// the window and its three buttons; this decides what it says and whether it is shown:
//   - the grants that count are the time-limited devices whose expiry is later than now,
//     earliest first;
//   - none: hide the window if it is shown;
//   - else the label names the earliest device ("“{}”", or "“{}” and others ({} devices)")
//     and its time left ("{}:{:02}" below an hour, "{}:{:02}:{:02}" from 3600 s on), is set
//     only when it differs from the text set last, and the window is shown if it is not.
//
// Threads: CountdownState is a plain value owned by the tray (main) thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/language.h"
#include "platform/tray_menu.h"

namespace pellux::host::platform {

// The time left, never below 0: 59 → "0:59", 600 → "10:00", 3600 → "1:00:00".
std::string countdown_remaining_text(std::int64_t seconds);
// "“{}”" for one device, "“{}” and others ({} devices)" with the count for more.
std::string countdown_who_text(std::string_view first_name, std::size_t count,
                               i18n::UiLanguage language);
std::string countdown_label_text(std::string_view who, std::string_view remaining,
                                 i18n::UiLanguage language);

// The devices whose time-limited grant runs past `now`, earliest expiry first (devices
// with the same expiry keep their stored order).
std::vector<TrayDevice> running_grants(const std::vector<TrayDevice>& devices, std::int64_t now);

// What the backend does to its window in one refresh, in this order.
struct CountdownActions {
  bool hide = false;
  std::optional<std::string> set_label;  // the new label text
  bool show = false;

  bool operator==(const CountdownActions&) const = default;
};

// The window's place: the top right corner of the work area, a margin in from both edges.
// The margin is 16 px at 96 DPI (DPI / 6); the backends scale it as they scale the window.
inline constexpr std::int32_t kCountdownMargin96 = 16;

struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The window's frame: its size, and its top-left corner inside `work_area`.
ScreenRect countdown_frame(const ScreenRect& work_area, std::int32_t width, std::int32_t height,
                           std::int32_t margin);

class CountdownState {
 public:
  explicit CountdownState(i18n::UiLanguage language) : language_(language) {}

  // One refresh over the current paired devices; remembers the label and the shown state
  // it asks for.
  CountdownActions refresh(const std::vector<TrayDevice>& devices, std::int64_t now);

  bool shown() const { return shown_; }

 private:
  i18n::UiLanguage language_;
  std::string label_;  // the text set last
  bool shown_ = false;
};

}  // namespace pellux::host::platform

namespace pellux::host::platform {

// The countdown window's layout in pixels for a system DPI `dpi` (at least 96 counts): the
// numbers at 96 DPI multiplied by dpi / 96 in integer arithmetic. Client area 380 × 150, a
// margin of dpi / 6, the label at (margin, 12) 348 × 72, three buttons at y 100, 34 high:
// "Extend 30 min" at x = margin, 112 wide; "End Now" at 136, 96 wide; "It’s My Device" at
// 240, 124 wide.
struct CountdownLayout {
  std::int32_t client_width = 0;
  std::int32_t client_height = 0;
  std::int32_t margin = 0;
  ScreenRect label;
  ScreenRect extend;
  ScreenRect end_now;
  ScreenRect my_device;
  bool operator==(const CountdownLayout&) const = default;
};

CountdownLayout countdown_layout(std::int32_t dpi);

}  // namespace pellux::host::platform
