/*
 * Runs a private Xvfb server as a child process and lets tests draw on it, change its mode and
 * predict its pixels. An Xvfb object owns the process until its destructor or kill_now ends it,
 * and the drawing and RandR helpers work on connections that connect opens. ScreenModel applies in
 * memory the same rectangles that fill_root sends to the server, so a picture can be compared with
 * the model. A failed start comes back as an error and set_crtc returns a code, while a failed
 * request in the other helpers aborts the test binary. LogCapture redirects the process log into a
 * temporary folder.
 */
#include "linux/tests/x11_xvfb_fixture.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "log/log.h"

namespace pellux::host::linux_x11::testing {
namespace {

// Ends the whole test binary, not just one test, so helpers that return a value need no error
// path. The precision in the format is needed because a string_view need not end in a null byte.
[[noreturn]] void fatal(std::string_view what) {
  std::fprintf(stderr, "x11 test fixture: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// Unwraps a reply the fixture cannot go on without; an error is printed with the request's name
// before the abort.
template <class T>
XcbPtr<T> must(std::expected<XcbPtr<T>, RequestError> r, std::string_view what) {
  if (!r) fatal(fmt::format("{}: {}", what, describe(r.error())));
  return std::move(*r);
}

// Ends `pid` with `signal` and reaps it, waiting at most `limit`; true when it ended.
bool end_child(pid_t pid, int signal, std::chrono::milliseconds limit) {
  kill(pid, signal);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG keeps waitpid from blocking, so the limit holds even if the child ignores the
    // signal. ECHILD means there is no such child left to reap, which counts as ended.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The returned pointer points into the reply that `keep` owns, so it is valid only as long as the
// caller holds `keep` unchanged.
xcb_randr_get_screen_resources_current_reply_t* resources_of(
    const X11Connection& connection, XcbPtr<xcb_randr_get_screen_resources_current_reply_t>& keep) {
  xcb_connection_t* c = connection.get();
  // RandR expects a client to announce its version before it uses the extension's other requests.
  must(reply(c, xcb_randr_query_version_reply, xcb_randr_query_version(c, 1, 6)), "QueryVersion");
  keep = must(reply(c, xcb_randr_get_screen_resources_current_reply,
                    xcb_randr_get_screen_resources_current(c, connection.root())),
              "GetScreenResourcesCurrent");
  return keep.get();
}

}  // namespace

// Looks through PATH, the variable execvp in Xvfb::start searches too. An entry "/usr/bin" is
// tested as "/usr/bin/Xvfb"; empty entries are skipped.
bool xvfb_installed() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((dir + "/Xvfb").c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::expected<Xvfb, std::string> Xvfb::start(const XvfbOptions& options) {
  int ready[2];
  // Close-on-exec on both ends keeps the pipe out of programs that other code in this process may
  // start; the child lifts it for the write end alone.
  if (pipe2(ready, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe2 failed"));
  const std::string fd_text = std::to_string(ready[1]);
  const std::string screen = fmt::format("{}x{}x24", options.width, options.height);
  // -noreset: Xvfb otherwise resets when its last client leaves, which would throw away the
  // test's drawing and modes between two connections.
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-screen", "0",
                                   screen, "-nolisten",  "tcp",   "-noreset"};
  for (const std::string& name : options.disabled_extensions) {
    args.push_back("-extension");
    args.push_back(name);
  }
  // The pointers refer to the strings in `args`, which must not change from here on. The array is
  // built before the fork because a child of a multithreaded process should not allocate memory
  // before exec.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return std::unexpected(std::string("fork failed"));
  if (pid == 0) {
    // The server must not outlive a test binary that dies.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Descriptor flags belong to one process, so clearing close-on-exec here lets Xvfb inherit the
    // write end while the parent's copy keeps the flag.
    fcntl(ready[1], F_SETFD, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvp("Xvfb", argv.data());
    // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent; the write end closes with the child, so the parent sees end of file.
    _exit(127);
  }
  // While the parent held a write end, a server that died early would never cause end of file, and
  // the loop below would wait out its full 20 seconds.
  close(ready[1]);

  // Xvfb writes its display number to the pipe once it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The number may arrive in pieces: "9" could be the start of "99", so only the newline proves it
  // complete. The time left is computed anew each round, which bounds the whole wait and not each
  // read.
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd{ready[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[16];
    const ssize_t n = read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  close(ready[0]);
  if (number.find('\n') == std::string::npos) {
    end_child(pid, SIGKILL, std::chrono::seconds(5));
    return std::unexpected(std::string("Xvfb did not get ready"));
  }
  // What was read as "99" and a newline becomes the display name ":99".
  number.erase(number.find('\n'));
  return Xvfb(pid, ":" + number);
}

// Records a test failure instead of aborting; the caller must check for the empty result and leave
// the test.
std::optional<Xvfb> start_for_test(const XvfbOptions& options) {
  auto server = Xvfb::start(options);
  if (!server) {
    ADD_FAILURE() << server.error();
    return std::nullopt;
  }
  return std::move(*server);
}

// The source gives up its pid, otherwise its destructor would end the server that the new object
// now owns.
Xvfb::Xvfb(Xvfb&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), display_(std::move(other.display_)) {}

Xvfb::~Xvfb() {
  // Covers moved-from and already killed objects. It also matters for kill itself, where 0 or -1
  // would address a whole group of processes.
  if (pid_ <= 0) return;
  // SIGTERM lets the server remove its own lock file and socket; SIGKILL follows only if it is
  // still there after five seconds.
  if (!end_child(pid_, SIGTERM, std::chrono::seconds(5))) {
    end_child(pid_, SIGKILL, std::chrono::seconds(5));
  }
}

void Xvfb::kill_now() {
  if (pid_ <= 0) return;
  end_child(pid_, SIGKILL, std::chrono::seconds(5));
  // The child is reaped and its pid may be reused, so the destructor must not signal it again.
  pid_ = -1;
  // A killed server leaves its lock file and socket behind; they are ours to remove.
  const std::string number = display_.substr(1);
  // With an error code, remove does not throw when a file is already gone. Display ":99" gives
  // "/tmp/.X99-lock".
  std::error_code ec;
  std::filesystem::remove("/tmp/.X" + number + "-lock", ec);
  std::filesystem::remove("/tmp/.X11-unix/X" + number, ec);
}

X11Connection Xvfb::connect() const {
  auto connection = X11Connection::open(display_);
  if (!connection) fatal(connection.error());
  return std::move(*connection);
}

// Rectangles are drawn in list order, so later ones cover earlier ones; a ScreenModel must be
// filled in the same order to match.
void fill_root(const X11Connection& connection, const std::vector<FilledRect>& rects) {
  xcb_connection_t* c = connection.get();
  for (const FilledRect& r : rects) {
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t values[] = {r.pixel};
    xcb_create_gc(c, gc, connection.root(), XCB_GC_FOREGROUND, values);
    const xcb_rectangle_t rect{r.x, r.y, r.width, r.height};
    xcb_poly_fill_rectangle(c, connection.root(), gc, 1, &rect);
    xcb_free_gc(c, gc);
  }
  // A round trip: the server handles requests in order, so the fills are drawn once it
  // answers.
  must(reply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c)), "GetInputFocus");
}

void fill_root(const X11Connection& connection, std::initializer_list<FilledRect> rects) {
  fill_root(connection, std::vector<FilledRect>(rects));
}

void fill_noise(const X11Connection& connection, std::uint16_t width, std::uint16_t height,
                std::uint32_t& seed) {
  // Depth 24 is stored as 32 bits per pixel; strips of 32 rows keep each PutImage below the
  // core protocol's request limit (262140 bytes).
  constexpr std::uint16_t kRows = 32;
  xcb_connection_t* c = connection.get();
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, connection.root(), 0, nullptr);
  std::vector<std::uint32_t> strip(std::size_t{width} * kRows);
  for (std::uint16_t y = 0; y < height; y += kRows) {
    // The last strip may be shorter: a height of 360 gives eleven strips of 32 rows and one of 8.
    const auto rows = static_cast<std::uint16_t>(std::min<int>(kRows, height - y));
    for (std::size_t i = 0; i < std::size_t{width} * rows; ++i) {
      // The seed is the caller's, so the next call continues the sequence with new noise, and an
      // equal starting seed repeats it. The unsigned arithmetic wraps at 32 bits.
      seed = seed * 1664525u + 1013904223u;
      // Keeps the upper 24 bits, which fit the depth; the low bits of such a generator repeat
      // after short periods.
      strip[i] = seed >> 8;
    }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.root(), gc, width, rows, 0,
                  static_cast<std::int16_t>(y), 0, 24,
                  static_cast<std::uint32_t>(std::size_t{width} * rows * 4),
                  reinterpret_cast<const std::uint8_t*>(strip.data()));
  }
  xcb_free_gc(c, gc);
  must(reply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c)), "GetInputFocus");
}

void ScreenModel::fill(const FilledRect& rect) {
  const auto height = static_cast<std::int32_t>(pixels_.size() / width_);
  // Clips to the screen as the server does: x = -10 with width 30 fills columns 0 to 19. A
  // rectangle wholly outside leaves an empty range.
  const std::int32_t x0 = std::max<std::int32_t>(rect.x, 0);
  const std::int32_t y0 = std::max<std::int32_t>(rect.y, 0);
  const std::int32_t x1 = std::min<std::int32_t>(rect.x + rect.width, width_);
  const std::int32_t y1 = std::min<std::int32_t>(rect.y + rect.height, height);
  for (std::int32_t y = y0; y < y1; ++y) {
    for (std::int32_t x = x0; x < x1; ++x) {
      pixels_[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)] = rect.pixel;
    }
  }
}

// Order matters here: background, bands, stripe, then the marks, which would vanish if anything
// were drawn over them. The pixel of `area` is not used.
std::vector<FilledRect> test_pattern(std::uint16_t screen_width, std::uint16_t screen_height,
                                     const FilledRect& area) {
  std::vector<FilledRect> rects;
  rects.push_back({0, 0, screen_width, screen_height, 0x202020});
  // Vertical bands whose channels all differ, so a swapped channel or a shifted column shows.
  static constexpr Pixel kBands[] = {0xff0000, 0x00ff00, 0x0000ff, 0x123456,
                                     0xfedcba, 0x010203, 0x80ff7f, 0xa5005a};
  // At least 1, or an area narrower than 11 pixels would never end the loop. A width of 640 gives
  // bands of 58, twelve in all; the last starts at 638 and reaches past the area's right edge.
  const std::uint16_t band = std::max<std::uint16_t>(1, area.width / 11);
  for (std::size_t i = 0; i * band < area.width; ++i) {
    rects.push_back({static_cast<std::int16_t>(area.x + i * band), area.y, band, area.height,
                     kBands[i % std::size(kBands)]});
  }
  // A horizontal stripe, so a wrong stride shows as a slanted edge.
  rects.push_back(
      {area.x, static_cast<std::int16_t>(area.y + area.height / 3), area.width, 7, 0x3c6e9f});
  // One-pixel marks on the area's corners and just outside it.
  const auto right = static_cast<std::int16_t>(area.x + area.width - 1);
  const auto bottom = static_cast<std::int16_t>(area.y + area.height - 1);
  rects.push_back({area.x, area.y, 1, 1, 0xffffff});
  rects.push_back({right, area.y, 1, 1, 0x0f0f0f});
  rects.push_back({area.x, bottom, 1, 1, 0xf0f0f0});
  rects.push_back({right, bottom, 1, 1, 0x7f7f7f});
  // Needs a free column to the left; a capture that starts one pixel too early picks up this
  // colour.
  if (area.x > 0)
    rects.push_back({static_cast<std::int16_t>(area.x - 1), area.y, 1, area.height, 0xabcdef});
  return rects;
}

XvfbRandr xvfb_randr(const X11Connection& connection) {
  XcbPtr<xcb_randr_get_screen_resources_current_reply_t> keep;
  auto* res = resources_of(connection, keep);
  if (xcb_randr_get_screen_resources_current_outputs_length(res) < 1 ||
      xcb_randr_get_screen_resources_current_crtcs_length(res) < 1) {
    fatal("Xvfb has no RandR output or CRTC");
  }
  return {xcb_randr_get_screen_resources_current_outputs(res)[0],
          xcb_randr_get_screen_resources_current_crtcs(res)[0]};
}

// The refresh rate follows from dot_clock / (htotal * vtotal): 7680000 / (400 * 320) is 60 Hz.
// RandR refuses a mode name that exists, so adding the same size and clock twice to one server
// aborts.
std::uint32_t add_mode(const X11Connection& connection, std::uint16_t width, std::uint16_t height,
                       std::uint32_t dot_clock, std::uint16_t htotal, std::uint16_t vtotal) {
  xcb_connection_t* c = connection.get();
  const XvfbRandr randr = xvfb_randr(connection);
  const std::string name = fmt::format("{}x{}-{}", width, height, dot_clock);
  xcb_randr_mode_info_t info{};
  info.width = width;
  info.height = height;
  info.dot_clock = dot_clock;
  info.htotal = htotal;
  info.vtotal = vtotal;
  info.name_len = static_cast<std::uint16_t>(name.size());
  auto created =
      must(reply(c, xcb_randr_create_mode_reply,
                 xcb_randr_create_mode(c, connection.root(), info,
                                       static_cast<std::uint32_t>(name.size()), name.data())),
           "CreateMode");
  // CreateMode only makes the mode known to the screen; a CRTC accepts it once the output it
  // drives lists it.
  if (!check(c, xcb_randr_add_output_mode_checked(c, randr.output, created->mode))) {
    fatal("AddOutputMode failed");
  }
  return created->mode;
}

// Takes the mode off the output's list only; the mode itself stays defined on the server.
void delete_output_mode(const X11Connection& connection, std::uint32_t mode) {
  xcb_connection_t* c = connection.get();
  if (!check(c, xcb_randr_delete_output_mode_checked(c, xvfb_randr(connection).output, mode))) {
    fatal("DeleteOutputMode failed");
  }
}

// Returns 0 on success, a positive RandR status when the server declines, or a negated X error
// code, so BadMatch (8) comes back as -8.
int set_crtc(const X11Connection& connection, std::uint32_t mode, std::int16_t x, std::int16_t y) {
  xcb_connection_t* c = connection.get();
  XcbPtr<xcb_randr_get_screen_resources_current_reply_t> keep;
  // Fetched afresh for its config_timestamp, since the server declines a request that carries an
  // outdated one.
  auto* res = resources_of(connection, keep);
  const XvfbRandr randr = xvfb_randr(connection);
  auto answer =
      reply(c, xcb_randr_set_crtc_config_reply,
            xcb_randr_set_crtc_config(c, randr.crtc, XCB_CURRENT_TIME, res->config_timestamp, x, y,
                                      mode, XCB_RANDR_ROTATION_ROTATE_0, 1, &randr.output));
  if (!answer) return -answer.error().x_error;
  return (*answer)->status;
}

// The mode returned here can be passed to set_crtc later to restore the screen.
CrtcNow crtc_now(const X11Connection& connection) {
  xcb_connection_t* c = connection.get();
  XcbPtr<xcb_randr_get_screen_resources_current_reply_t> keep;
  auto* res = resources_of(connection, keep);
  auto info =
      must(reply(c, xcb_randr_get_crtc_info_reply,
                 xcb_randr_get_crtc_info(c, xvfb_randr(connection).crtc, res->config_timestamp)),
           "GetCrtcInfo");
  return {info->mode, info->x, info->y, info->width, info->height};
}

// Asks the server, because the size in a connection's setup data stays as it was at connect time,
// even after a mode change.
std::pair<std::uint16_t, std::uint16_t> root_size(const X11Connection& connection) {
  xcb_connection_t* c = connection.get();
  auto geometry =
      must(reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, connection.root())), "GetGeometry");
  return {geometry->width, geometry->height};
}

LogCapture::LogCapture() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pellux-x11-log-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name
  // afterwards.
  if (!mkdtemp(pattern.data())) fatal("mkdtemp failed");
  folder_ = pattern;
  open_log(folder_);
}

LogCapture::~LogCapture() {
  open_log(folder_ / "closed");  // no such folder: the process log goes back to stderr only
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

// Reads the file anew on each call; if it cannot be opened, the result is an empty string.
std::string LogCapture::text() const {
  std::ifstream in(folder_ / "host.log");
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace pellux::host::linux_x11::testing
