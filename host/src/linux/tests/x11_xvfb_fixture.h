// A private X server for the X11 backend's tests, and the drawing and RandR helpers the
// tests use on it. The tests never touch the user's display: each starts its own Xvfb on a
// display number that Xvfb picks itself (-displayfd), and kills it at the end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux/x11_connection.h"

namespace pellux::host::linux_x11::testing {

// True when an Xvfb binary is on PATH; tests skip with a message otherwise.
bool xvfb_installed();
inline constexpr std::string_view kNoXvfb =
    "Xvfb is not installed (Debian package xvfb); the X11 tests need a private X server";

struct XvfbOptions {
  std::uint16_t width = 1280;
  std::uint16_t height = 720;
  std::vector<std::string> disabled_extensions;  // "-extension NAME" for each, e.g. "MIT-SHM"
};

class Xvfb {
 public:
  // Starts the server and waits (at most 20 s) until it accepts connections.
  static std::expected<Xvfb, std::string> start(const XvfbOptions& options = {});

  Xvfb(Xvfb&& other) noexcept;
  Xvfb& operator=(Xvfb&&) = delete;
  Xvfb(const Xvfb&) = delete;
  ~Xvfb();

  const std::string& display() const { return display_; }  // ":N"
  X11Connection connect() const;                           // aborts the test on failure
  // Ends the server at once (SIGKILL), as a crash would.
  void kill_now();

 private:
  Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_;
  std::string display_;
};

// Starts a private Xvfb into `var` (a std::optional<Xvfb>), or skips the test with a clear
// message when Xvfb is not installed; a server that does not start fails the test.
#define PELLUX_START_XVFB(var, ...)                                           \
  if (!::pellux::host::linux_x11::testing::xvfb_installed()) {                \
    GTEST_SKIP() << ::pellux::host::linux_x11::testing::kNoXvfb;              \
  }                                                                           \
  auto var = ::pellux::host::linux_x11::testing::start_for_test(__VA_ARGS__); \
  ASSERT_TRUE(var.has_value()) << "the private Xvfb did not start"

// The server for one test; nothing (after reporting a failure) when it does not start.
std::optional<Xvfb> start_for_test(const XvfbOptions& options = {});

// A pixel of the depth-24 root window: 0xRRGGBB.
using Pixel = std::uint32_t;

struct FilledRect {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  Pixel pixel = 0;
};

// Fills the rectangles on the root window, in order, and waits until the server has drawn
// them.
void fill_root(const X11Connection& connection, std::initializer_list<FilledRect> rects);
void fill_root(const X11Connection& connection, const std::vector<FilledRect>& rects);

// Covers the root window's top-left width × height with pseudo-random pixels from `seed`
// (advanced), which no encoder can compress, and waits until the server has drawn them.
void fill_noise(const X11Connection& connection, std::uint16_t width, std::uint16_t height,
                std::uint32_t& seed);

// What the root window holds after the same fills, as 0xRRGGBB values row by row.
class ScreenModel {
 public:
  ScreenModel(std::uint16_t width, std::uint16_t height)
      : width_(width), pixels_(std::size_t{width} * height) {}
  void fill(const FilledRect& rect);
  Pixel at(std::int32_t x, std::int32_t y) const {
    return pixels_[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)];
  }

 private:
  std::uint16_t width_;
  std::vector<Pixel> pixels_;
};

// A pattern that tells channels, rows and columns apart: a base colour over the whole
// screen, bands of distinct colours, and one-pixel marks at the corners of `area`.
std::vector<FilledRect> test_pattern(std::uint16_t screen_width, std::uint16_t screen_height,
                                     const FilledRect& area);

// RandR on Xvfb: its one output, named "screen", and its one CRTC.
struct XvfbRandr {
  std::uint32_t output = 0;
  std::uint32_t crtc = 0;
};
XvfbRandr xvfb_randr(const X11Connection& connection);

// Creates a mode and adds it to the output's list; returns the mode's XID.
std::uint32_t add_mode(const X11Connection& connection, std::uint16_t width, std::uint16_t height,
                       std::uint32_t dot_clock = 0, std::uint16_t htotal = 0,
                       std::uint16_t vtotal = 0);
void delete_output_mode(const X11Connection& connection, std::uint32_t mode);
// Sets the CRTC to `mode` at (x, y) on its output; returns RRSetCrtcConfig's status.
int set_crtc(const X11Connection& connection, std::uint32_t mode, std::int16_t x, std::int16_t y);

struct CrtcNow {
  std::uint32_t mode = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};
CrtcNow crtc_now(const X11Connection& connection);
// The root window's size now.
std::pair<std::uint16_t, std::uint16_t> root_size(const X11Connection& connection);

// The host log, sent to a file of a temporary folder for as long as the capture lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const;
  bool contains(std::string_view line) const { return text().find(line) != std::string::npos; }

 private:
  std::filesystem::path folder_;
};

}  // namespace pellux::host::linux_x11::testing
