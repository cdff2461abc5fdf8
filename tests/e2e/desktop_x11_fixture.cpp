#include "desktop_x11_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

namespace pellux::e2e {

std::expected<PrivateXvfb, std::string> PrivateXvfb::start(std::uint16_t width,
                                                           std::uint16_t height,
                                                           const std::filesystem::path& log) {
  const auto program = find_program("Xvfb");
  if (!program) return std::unexpected(std::string(kNoXvfb));
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe2 failed"));
  ProcessLaunch launch;
  launch.program = *program;
  // -noreset: Xvfb otherwise resets when its last client leaves, which would throw away the
  // test's drawing between the drawer's connection and the host's.
  launch.args = {"-displayfd", "3", "-screen", "0", fmt::format("{}x{}x24", width, height),
               "-nolisten", "tcp", "-noreset"};
  launch.env = {"PATH=/usr/bin:/bin"};
  launch.output = log;
  launch.pass_as_fd3 = ready[1];
  auto process = BackgroundProcess::start(launch);
  ::close(ready[1]);
  if (!process) {
    ::close(ready[0]);
    return std::unexpected(process.error());
  }

  // Xvfb writes its display number to descriptor 3 once it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd{ready[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[16];
    const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ready[0]);
  if (number.find('\n') == std::string::npos) {
    return std::unexpected("Xvfb did not get ready; its output:\n" + read_text_file(log));
  }
  number.erase(number.find('\n'));
  return PrivateXvfb(std::move(*process), ":" + number);
}

Picture Picture::blank(std::uint16_t width, std::uint16_t height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.bgra.assign(std::size_t{width} * height * 4, 0);
  return p;
}

void Picture::fill(const Fill& f) {
  const int x0 = std::max<int>(f.x, 0);
  const int y0 = std::max<int>(f.y, 0);
  const int x1 = std::min<int>(f.x + f.width, width);
  const int y1 = std::min<int>(f.y + f.height, height);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4];
      p[0] = static_cast<std::uint8_t>(f.rgb & 0xFF);
      p[1] = static_cast<std::uint8_t>(f.rgb >> 8 & 0xFF);
      p[2] = static_cast<std::uint8_t>(f.rgb >> 16 & 0xFF);
      p[3] = 0;
    }
  }
}

std::expected<ScreenDrawer, std::string> ScreenDrawer::connect(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return std::unexpected("cannot connect to X display " + display);
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (screen == nullptr || screen->root_depth != 24) {
    xcb_disconnect(c);
    return std::unexpected("display " + display + " has no depth-24 screen");
  }
  return ScreenDrawer(c, screen->root);
}

ScreenDrawer::ScreenDrawer(ScreenDrawer&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), root_(other.root_) {}

ScreenDrawer::~ScreenDrawer() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

void ScreenDrawer::fill(const std::vector<Fill>& fills) {
  // One graphics context whose colour changes per rectangle: the server draws them in order.
  const xcb_gcontext_t gc = xcb_generate_id(connection_);
  xcb_create_gc(connection_, gc, root_, 0, nullptr);
  for (const Fill& f : fills) {
    const std::uint32_t colour[] = {f.rgb};
    xcb_change_gc(connection_, gc, XCB_GC_FOREGROUND, colour);
    const xcb_rectangle_t rect{f.x, f.y, f.width, f.height};
    xcb_poly_fill_rectangle(connection_, root_, gc, 1, &rect);
  }
  xcb_free_gc(connection_, gc);
  // A round trip: the server handles one client's requests in order, so everything above is
  // drawn once it answers.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void ScreenDrawer::fill_noise(std::uint16_t width, std::uint16_t height, std::uint32_t& seed) {
  // Depth 24 is stored as 32 bits per pixel. Strips of 32 rows keep each PutImage well
  // below the core protocol's request limit (262140 bytes).
  constexpr std::uint16_t kRows = 32;
  const xcb_gcontext_t gc = xcb_generate_id(connection_);
  xcb_create_gc(connection_, gc, root_, 0, nullptr);
  std::vector<std::uint32_t> strip(std::size_t{width} * kRows);
  for (std::uint16_t y = 0; y < height; y += kRows) {
    const auto rows = static_cast<std::uint16_t>(std::min<int>(kRows, height - y));
    for (std::size_t i = 0; i < std::size_t{width} * rows; ++i) {
      seed = seed * 1664525u + 1013904223u;
      strip[i] = seed >> 8;
    }
    xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, gc, width, rows, 0,
                  static_cast<std::int16_t>(y), 0, 24,
                  static_cast<std::uint32_t>(std::size_t{width} * rows * 4),
                  reinterpret_cast<const std::uint8_t*>(strip.data()));
  }
  xcb_free_gc(connection_, gc);
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

std::vector<Fill> test_pattern(std::uint16_t width, std::uint16_t height) {
  std::vector<Fill> fills{{0, 0, width, height, 0x202020}};
  static constexpr std::uint32_t kBands[] = {0xff0000, 0x00ff00, 0x0000ff, 0x123456,
                                             0xfedcba, 0x010203, 0x80ff7f, 0xa5005a};
  const auto band = static_cast<std::uint16_t>(std::max(1, width / 11));
  for (std::size_t i = 0; i * band < width; ++i) {
    fills.push_back({static_cast<std::int16_t>(i * band), 0, band, height,
                     kBands[i % std::size(kBands)]});
  }
  fills.push_back({0, static_cast<std::int16_t>(height / 3), width, 7, 0x3c6e9f});
  return fills;
}

}  // namespace pellux::e2e
