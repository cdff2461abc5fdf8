// Looking at and acting on another program's windows on the private Xvfb, as the person at
// the PC would: the host's dialogs, countdown and tray icon are found by their titles (read
// through xcb from _NET_WM_NAME, else WM_NAME, so titles outside Latin-1 such as the
// countdown's "Pellux Remote – Remote Control Active" match too, which xdotool's own search
// does not), and clicks and keys are sent with xdotool, that is through XTEST.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellux::e2e {

inline constexpr std::string_view kNoXdotool =
    "xdotool is not installed (Debian package xdotool); the desktop UI tests press the host's "
    "buttons with it";

struct ScreenWindow {
  std::uint32_t id = 0;
  int x = 0;  // root coordinates
  int y = 0;
  int width = 0;
  int height = 0;
};

struct ScreenSize {
  int width = 0;
  int height = 0;
};

// Every viewable window, at any depth below the root, whose title is exactly `title`.
std::vector<ScreenWindow> windows_titled(const std::string& display, std::string_view title);
// The first of them, waiting (at most `limit`) for one to appear; nothing when none did.
std::optional<ScreenWindow> wait_for_window(const std::string& display, std::string_view title,
                                            std::chrono::milliseconds limit);
// Waits (at most `limit`) until no viewable window has this title.
bool wait_until_gone(const std::string& display, std::string_view title,
                     std::chrono::milliseconds limit);

ScreenSize screen_size(const std::string& display);

// The pixels of a rectangle of the screen (root coordinates), 4 bytes each.
std::vector<std::uint8_t> screen_pixels(const std::string& display, int x, int y, int width,
                                        int height);

// Runs xdotool with these arguments on `display`; true when it exited with 0 (within 10 s).
bool xdotool(const std::string& display, const std::vector<std::string>& args);

}  // namespace pellux::e2e
