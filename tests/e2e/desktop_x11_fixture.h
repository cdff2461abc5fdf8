// The X side of the desktop tests: a private Xvfb (its display number chosen by Xvfb itself
// through -displayfd, so parallel tests never meet), a connection that draws on its root
// window, and the picture the test expects the screen to show after those drawings.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop_process_fixture.h"

struct xcb_connection_t;

namespace pellux::e2e {

inline constexpr std::string_view kNoXvfb =
    "Xvfb is not installed (Debian package xvfb); the desktop tests need a private X server";

class PrivateXvfb {
 public:
  // Starts a width x height x 24 server and waits (at most 20 s) until it accepts clients.
  // `log` receives the server's output.
  static std::expected<PrivateXvfb, std::string> start(std::uint16_t width, std::uint16_t height,
                                                       const std::filesystem::path& log);
  const std::string& display() const { return display_; }  // ":N"

 private:
  PrivateXvfb(BackgroundProcess process, std::string display)
      : process_(std::move(process)), display_(std::move(display)) {}
  BackgroundProcess process_;
  std::string display_;
};

// One filled rectangle; the colour is 0xRRGGBB.
struct Fill {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t rgb = 0;
};

// BGRA bytes, rows packed: the layout ffmpeg's bgr0 output has, alpha aside.
struct Picture {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<std::uint8_t> bgra;

  static Picture blank(std::uint16_t width, std::uint16_t height);
  void fill(const Fill& f);
  void fill(const std::vector<Fill>& fills) {
    for (const Fill& f : fills) fill(f);
  }
};

// Draws on the root window of one display through a connection of its own (one thread).
class ScreenDrawer {
 public:
  static std::expected<ScreenDrawer, std::string> connect(const std::string& display);
  ScreenDrawer(ScreenDrawer&& other) noexcept;
  ScreenDrawer& operator=(ScreenDrawer&&) = delete;
  ScreenDrawer(const ScreenDrawer&) = delete;
  ~ScreenDrawer();

  // Fills the rectangles in order and returns once the server has drawn them.
  void fill(const std::vector<Fill>& fills);
  // Covers the whole width x height screen with new pseudo-random pixels (from `seed`, which
  // advances): content no encoder can predict, so every frame costs what its rate allows.
  void fill_noise(std::uint16_t width, std::uint16_t height, std::uint32_t& seed);

 private:
  ScreenDrawer(xcb_connection_t* connection, std::uint32_t root)
      : connection_(connection), root_(root) {}
  xcb_connection_t* connection_;
  std::uint32_t root_;
};

// A screen that tells channels, rows and columns apart: a dark base, vertical bands whose
// three channels all differ, and a horizontal stripe across them.
std::vector<Fill> test_pattern(std::uint16_t width, std::uint16_t height);

}  // namespace pellux::e2e
