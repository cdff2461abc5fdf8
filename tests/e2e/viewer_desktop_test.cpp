// pellux-viewer against the real pellux-host, each on a private Xvfb of its own: the host
// streams the desktop it sits on (paired before its first start, desktop_host_fixture.h), the
// viewer shows it on the other display, and the test reads the viewer's window back with
// ImageMagick's `import` and drives it with xdotool, as a person at that screen would.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <array>
#include <chrono>
#include <expected>
#include <thread>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "child_process.h"
#include "desktop_control_clipboard_fixture.h"
#include "desktop_control_x11_fixture.h"
#include "desktop_host_fixture.h"
#include "desktop_pulse_fixture.h"
#include "desktop_x11_fixture.h"
#include "platform.h"

namespace pellux::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint16_t kWidth = 640;
constexpr std::uint16_t kHeight = 360;
// The viewer's screen is larger than the host's, so its window shows the stream 1:1.
constexpr std::uint16_t kViewerWidth = 800;
constexpr std::uint16_t kViewerHeight = 600;

constexpr const char* kViewer = PELLUX_VIEWER_BINARY;

// A mean absolute error per channel below 6 levels of 255 is the same picture. The stream
// test of the client's files holds the decoder's output to 4; the window adds SDL's own
// YUV-to-RGB conversion (rounded in 8 bits) and its chroma upsampling at the band edges
// (measured: about 2.2, 0.9 and 2.5 in red, green and blue).
// A picture decoded with the BT.601 matrix is off by about 11 in red, a swapped channel or
// a shifted band by far more.
constexpr double kSamePicture = 6.0;

struct Capture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// A drag-and-drop source of the XDND protocol (version 5), as a file manager is one: it owns
// XdndSelection, enters the target window, moves over it, drops, hands over a text/uri-list
// when the target asks for it and waits for XdndFinished. One call, its own connection.
std::expected<void, std::string> xdnd_drop(const std::string& display, xcb_window_t target,
                                           const std::string& uri_list) {
  xcb_connection_t* x = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(x) != 0) {
    xcb_disconnect(x);
    return std::unexpected("cannot open display " + display);
  }
  struct Closer {
    xcb_connection_t* x;
    ~Closer() { xcb_disconnect(x); }
  } closer{x};
  auto atom = [&](const char* name) {
    auto* r = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  };
  const xcb_atom_t aware = atom("XdndAware"), enter = atom("XdndEnter"), position = atom("XdndPosition"),
                   status = atom("XdndStatus"), drop = atom("XdndDrop"), finished = atom("XdndFinished"),
                   selection = atom("XdndSelection"), copy = atom("XdndActionCopy"),
                   uri = atom("text/uri-list");
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
  const xcb_window_t source = xcb_generate_id(x);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(x, XCB_COPY_FROM_PARENT, source, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_set_selection_owner(x, source, selection, XCB_CURRENT_TIME);
  // The target must say it takes drops.
  auto* prop = xcb_get_property_reply(x, xcb_get_property(x, 0, target, aware, XCB_ATOM_ATOM, 0, 1), nullptr);
  const bool is_aware = prop != nullptr && prop->value_len == 1;
  std::free(prop);
  if (!is_aware) return std::unexpected(std::string("the window has no XdndAware property"));

  auto send = [&](xcb_atom_t type, std::array<std::uint32_t, 5> data) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = target;
    m.type = type;
    for (int i = 0; i < 5; ++i) m.data.data32[i] = data[static_cast<std::size_t>(i)];
    xcb_send_event(x, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
    xcb_flush(x);
  };
  send(enter, {source, 5u << 24, uri, 0, 0});
  send(position, {source, 0, (100u << 16) | 100u, XCB_CURRENT_TIME, copy});
  const auto until = std::chrono::steady_clock::now() + 10s;
  bool accepted = false, dropped = false;
  while (std::chrono::steady_clock::now() < until) {
    xcb_generic_event_t* e = xcb_poll_for_event(x);
    if (e == nullptr) {
      if (xcb_connection_has_error(x) != 0) return std::unexpected(std::string("the X connection broke"));
      std::this_thread::sleep_for(5ms);
      continue;
    }
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(e, &std::free);
    const std::uint8_t type = e->response_type & 0x7F;
    if (type == XCB_CLIENT_MESSAGE) {
      const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
      if (m->type == status && !dropped) {
        if ((m->data.data32[1] & 1u) == 0) return std::unexpected(std::string("the window refused the drop"));
        accepted = true;
        dropped = true;
        send(drop, {source, 0, XCB_CURRENT_TIME, 0, 0});
      } else if (m->type == finished) {
        return {};
      }
    } else if (type == XCB_SELECTION_REQUEST) {
      const auto* r = reinterpret_cast<const xcb_selection_request_event_t*>(e);
      xcb_selection_notify_event_t n{};
      n.response_type = XCB_SELECTION_NOTIFY;
      n.time = r->time;
      n.requestor = r->requestor;
      n.selection = r->selection;
      n.target = r->target;
      n.property = XCB_ATOM_NONE;
      if (r->target == uri) {
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, r->requestor, r->property, uri, 8,
                            static_cast<std::uint32_t>(uri_list.size()), uri_list.data());
        n.property = r->property;
      }
      xcb_send_event(x, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
      xcb_flush(x);
    }
  }
  return std::unexpected(accepted ? std::string("no XdndFinished after the drop")
                                  : std::string("no XdndStatus from the window"));
}

// A TCP relay on 127.0.0.1 in front of the host, which the test can cut: it forwards one
// connection at a time both ways, and cut() closes the present one, as a dropped network
// would. Its own thread; ends with the object.
class CuttableRelay {
 public:
  explicit CuttableRelay(std::uint16_t host_port) : host_port_(host_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~CuttableRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  void cut() { cut_ = true; }
  int connections() const { return accepted_; }

 private:
  void run() {
    while (!stop_) {
      pollfd l{listener_, POLLIN, 0};
      if (::poll(&l, 1, 20) <= 0) continue;
      const int viewer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (viewer < 0) continue;
      const int host = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(host_port_);
      if (::connect(host, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(viewer);
        ::close(host);
        continue;
      }
      ++accepted_;
      cut_ = false;
      pollfd fds[2] = {{viewer, POLLIN, 0}, {host, POLLIN, 0}};
      while (!stop_ && !cut_) {
        if (::poll(fds, 2, 20) <= 0) continue;
        bool closed = false;
        for (int i = 0; i < 2; ++i) {
          if (fds[i].revents == 0) continue;
          char buffer[65536];
          const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
          if (got <= 0) {
            closed = true;
            break;
          }
          for (ssize_t sent = 0; sent < got;) {
            const ssize_t n = ::write(fds[1 - i].fd, buffer + sent, static_cast<std::size_t>(got - sent));
            if (n <= 0) {
              closed = true;
              break;
            }
            sent += n;
          }
        }
        if (closed) break;
      }
      ::close(viewer);
      ::close(host);
    }
  }

  std::uint16_t host_port_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

class ViewerDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string_view(kViewer).empty()) GTEST_SKIP() << "pellux-viewer was not built (libsdl2-dev, libsdl2-ttf-dev)";
    for (const char* program : {"Xvfb", "import", "xdotool"}) {
      if (!find_program(program)) GTEST_SKIP() << program << " is not installed (xvfb, imagemagick, xdotool)";
    }
    auto temp = client::TempDir::create("pellux-viewer-test");
    ASSERT_TRUE(temp.has_value()) << temp.error();
    temp_.emplace(std::move(*temp));

    auto host_x = PrivateXvfb::start(kWidth, kHeight, dir() / "host-xvfb.log");
    ASSERT_TRUE(host_x.has_value()) << host_x.error();
    host_x_.emplace(std::move(*host_x));
    auto viewer_x = PrivateXvfb::start(kViewerWidth, kViewerHeight, dir() / "viewer-xvfb.log");
    ASSERT_TRUE(viewer_x.has_value()) << viewer_x.error();
    viewer_x_.emplace(std::move(*viewer_x));

    auto drawer = ScreenDrawer::connect(host_x_->display());
    ASSERT_TRUE(drawer.has_value()) << drawer.error();
    drawer_.emplace(std::move(*drawer));
    pattern_ = test_pattern(kWidth, kHeight);
    drawer_->fill(pattern_);

    std::vector<std::pair<std::string, std::string>> sound;
    if (with_sound()) {
      if (!find_program("pulseaudio") || !find_program("pacat")) GTEST_SKIP() << kNoPulse;
      auto pulse = PrivatePulse::start(dir() / "pulse");
      ASSERT_TRUE(pulse.has_value()) << pulse.error();
      pulse_.emplace(std::move(*pulse));
      sound = pulse_->client_env();
    }
    auto host = PairedHost::start(dir() / "host", {host_x_->display(), sound});
    ASSERT_TRUE(host.has_value()) << host.error();
    host_.emplace(std::move(*host));
  }

  virtual bool with_sound() const { return false; }
  fs::path dir() const { return temp_->path(); }
  fs::path viewer_out() const { return dir() / "viewer.out"; }
  std::string viewer_text() const { return read_text_file(viewer_out()); }

  std::vector<std::string> viewer_env() const {
    std::map<std::string, std::optional<std::string>> env = {{"DISPLAY", viewer_x_->display()},
                             {"HOME", (dir() / "viewer-home").string()},
                             {"XAUTHORITY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt},
                             {"SDL_AUDIODRIVER", "dummy"},
                             // Xvfb has no GPU: SDL's software renderer, as on any such screen
                             // (its OpenGL path would run through llvmpipe, slower and leaky).
                             {"SDL_RENDER_DRIVER", "software"},
                             // libX11's input-method and locale modules keep a few hundred
                             // bytes to the end (some in modules unloaded by then, which no
                             // suppression can name): the sanitizer build's leak check is
                             // off for the viewer process, the rest of its checks stay on.
                             {"ASAN_OPTIONS", "detect_leaks=0"},
                             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir() / "no-bus").string()}};
    for (const auto& [name, value] : more_viewer_env_) env[name] = value;
    return environment_with(env);
  }

  void launch_viewer(const std::string& endpoint, const fs::path& config) {
    ProcessLaunch launch;
    launch.program = kViewer;
    launch.args = {endpoint, "--config", config.string(), "--no-audio", "--software"};
    launch.env = viewer_env();
    launch.output = viewer_out();
    auto viewer = BackgroundProcess::start(launch);
    ASSERT_TRUE(viewer.has_value()) << viewer.error();
    viewer_.emplace(std::move(*viewer));
  }

  // Starts the viewer with the host's paired client key and waits for its first picture.
  void start_viewer() {
    ProcessLaunch launch;
    launch.program = kViewer;
    launch.args = {host_->endpoint(), "--config", (dir() / "host" / "client").string(), "--software"};
    if (!with_sound()) launch.args.push_back("--no-audio");
    launch.env = viewer_env();
    launch.output = viewer_out();
    auto viewer = BackgroundProcess::start(launch);
    ASSERT_TRUE(viewer.has_value()) << viewer.error();
    viewer_.emplace(std::move(*viewer));
    ASSERT_TRUE(wait_until([&] { return viewer_text().find("streaming ") != std::string::npos ||
                                        !viewer_->running(); },
                           30s))
        << viewer_text() << host_->log_text();
    ASSERT_TRUE(viewer_->running()) << viewer_text();
    // The viewer's first line names its X window: "window 0x200008".
    const std::string out = viewer_text();
    const auto at = out.find("window 0x");
    ASSERT_NE(at, std::string::npos) << out;
    window_ = out.substr(at + 7, out.find_first_not_of("0123456789abcdefx", at + 7) - (at + 7));
  }

  ChildResult x_tool(const std::string& program, const std::vector<std::string>& args) {
    return run_child(*find_program(program), args, viewer_env(), 20s);
  }

  // The window's pixels, through a binary PPM (its header gives the size import saw).
  std::optional<Capture> capture() {
    const fs::path file = dir() / "capture.ppm";
    auto r = x_tool("import", {"-window", window_, "-depth", "8", "ppm:" + file.string()});
    if (r.exit_code != 0) {
      ADD_FAILURE() << "import: " << r.err;
      return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int max = 0;
    Capture c;
    in >> magic >> c.width >> c.height >> max;
    in.get();
    if (magic != "P6" || max != 255 || c.width <= 0 || c.height <= 0) {
      ADD_FAILURE() << "import wrote no 8-bit PPM";
      return std::nullopt;
    }
    c.rgb.assign(std::istreambuf_iterator<char>(in), {});
    if (c.rgb.size() != static_cast<std::size_t>(c.width * c.height * 3)) {
      ADD_FAILURE() << "capture of " << c.rgb.size() << " bytes for " << c.width << "x" << c.height;
      return std::nullopt;
    }
    return c;
  }

  // The mean absolute error of each channel (R, G, B) between the window and the pattern.
  static std::array<double, 3> mean_error(const Capture& c, const Picture& expected) {
    std::array<double, 3> sum{};
    const std::size_t pixels = static_cast<std::size_t>(expected.width) * expected.height;
    for (std::size_t i = 0; i < pixels; ++i) {
      for (int ch = 0; ch < 3; ++ch) {
        const int want = expected.bgra[i * 4 + static_cast<std::size_t>(2 - ch)];
        sum[static_cast<std::size_t>(ch)] += std::abs(static_cast<int>(c.rgb[i * 3 + static_cast<std::size_t>(ch)]) - want);
      }
    }
    for (double& s : sum) s /= static_cast<double>(pixels);
    return sum;
  }

  std::optional<client::TempDir> temp_;
  std::map<std::string, std::optional<std::string>> more_viewer_env_;
  std::optional<PrivatePulse> pulse_;
  std::optional<PrivateXvfb> host_x_;
  std::optional<PrivateXvfb> viewer_x_;
  std::optional<ScreenDrawer> drawer_;
  std::vector<Fill> pattern_;
  std::optional<PairedHost> host_;
  std::optional<BackgroundProcess> viewer_;
  std::string window_;
};

TEST_F(ViewerDesktop, WindowShowsTheHostDesktop) {
  ASSERT_NO_FATAL_FAILURE(start_viewer());
  Picture expected = Picture::blank(kWidth, kHeight);
  expected.fill(pattern_);
  // The first pictures of a stream are coarse; repeats of the still screen refine them.
  std::array<double, 3> error{255, 255, 255};
  std::optional<Capture> last;
  wait_until([&] {
    last = capture();
    if (!last || last->width != kWidth || last->height != kHeight) return false;
    error = mean_error(*last, expected);
    return error[0] < kSamePicture && error[1] < kSamePicture && error[2] < kSamePicture;
  }, 15s);
  ASSERT_TRUE(last.has_value());
  ASSERT_EQ(last->width, kWidth) << viewer_text();
  ASSERT_EQ(last->height, kHeight);
  EXPECT_LT(error[0], kSamePicture) << "red";
  EXPECT_LT(error[1], kSamePicture) << "green";
  EXPECT_LT(error[2], kSamePicture) << "blue";
  std::cout << fmt::format("mean error per channel: R {:.2f} G {:.2f} B {:.2f}\n", error[0], error[1], error[2]);
}

// What a person does at the viewer's screen (xdotool there, through XTEST) reaches the host's
// desktop: typed keys, a click at the matching point, and the release of a held key when the
// viewer closes.
class ViewerInput : public ViewerDesktop {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ViewerDesktop::SetUp());
    if (IsSkipped()) return;
    auto recorder = InputRecorder::open(host_x_->display());
    ASSERT_TRUE(recorder.has_value()) << recorder.error();
    recorder_ = std::move(*recorder);
    ASSERT_NO_FATAL_FAILURE(start_viewer());
    // No window manager gives the viewer the keyboard; xdotool does.
    auto focus = x_tool("xdotool", {"windowfocus", "--sync", window_});
    ASSERT_EQ(focus.exit_code, 0) << focus.err;
    recorder_->clear();
  }
  std::unique_ptr<InputRecorder> recorder_;
};

TEST_F(ViewerInput, TypedTextReachesTheHostWindow) {
  auto typed = x_tool("xdotool", {"type", "--delay", "20", "Hi there"});
  ASSERT_EQ(typed.exit_code, 0) << typed.err;
  // The capital H comes as Shift and h, the way the keyboard gave it to the viewer.
  const auto characters = [](const std::vector<SeenEvent>& seen) {
    std::vector<std::uint32_t> keys = typed_keysyms(seen);
    std::erase_if(keys, [](std::uint32_t k) { return k >= 0xFFE1 && k <= 0xFFEE; });  // modifiers
    return keys;
  };
  const auto want = keysyms_of(U"Hi there");
  EXPECT_TRUE(recorder_->wait_for([&](const auto& seen) { return characters(seen) == want; }, 10s))
      << "typed " << characters(recorder_->events()).size() << " characters\n" << viewer_text();
  EXPECT_EQ(count_of(recorder_->events(), XCB_KEY_PRESS), want.size() + 1);  // and one Shift
}

TEST_F(ViewerInput, ClickLandsAtTheMatchingHostPoint) {
  struct Case {
    int x, y;
  };
  // Window points map 1:1 onto the host screen here; corners check the edges of the mapping.
  for (const Case c : {Case{320, 90}, Case{17, 300}, Case{639, 0}}) {
    recorder_->clear();
    auto click = x_tool("xdotool", {"mousemove", "--window", window_, std::to_string(c.x),
                                    std::to_string(c.y), "click", "1"});
    ASSERT_EQ(click.exit_code, 0) << click.err;
    ASSERT_TRUE(recorder_->wait_for(
        [](const auto& seen) { return count_of(seen, XCB_BUTTON_RELEASE, 1) >= 1; }, 10s))
        << viewer_text();
    for (const SeenEvent& e : recorder_->events()) {
      if (e.type != XCB_BUTTON_PRESS) continue;
      EXPECT_EQ(e.root_x, c.x);
      EXPECT_EQ(e.root_y, c.y);
    }
    EXPECT_EQ(count_of(recorder_->events(), XCB_BUTTON_PRESS, 1), 1u);
  }
}

TEST_F(ViewerInput, ClosingTheViewerReleasesHeldKeys) {
  auto held = x_tool("xdotool", {"keydown", "shift"});
  ASSERT_EQ(held.exit_code, 0) << held.err;
  ASSERT_TRUE(recorder_->wait_for([](const auto& seen) { return count_of(seen, XCB_KEY_PRESS) == 1; }, 10s))
      << viewer_text();
  const std::uint8_t shift = recorder_->events().front().detail;
  // SIGTERM becomes SDL's quit event: the viewer closes as if its window were closed.
  EXPECT_EQ(viewer_->stop(10s), 0) << viewer_text();
  EXPECT_TRUE(recorder_->wait_for([&](const auto& seen) { return count_of(seen, XCB_KEY_RELEASE, shift) == 1; }, 10s));
  (void)x_tool("xdotool", {"keyup", "shift"});
}

// Clipboard text travels both ways: copied on the host, it can be pasted at the viewer's
// screen, and the other way round. xclip is the other program on each side.
TEST_F(ViewerDesktop, ClipboardTextBothWays) {
  if (!find_program("xclip")) GTEST_SKIP() << kNoXclip;
  ASSERT_NO_FATAL_FAILURE(start_viewer());
  const std::string from_host = "copied on the host – ünïcode";
  std::ofstream(dir() / "host-clip.txt") << from_host;
  auto host_copy = xclip_copy(host_x_->display(), "UTF8_STRING", dir() / "host-clip.txt", dir() / "xclip-host.log");
  ASSERT_TRUE(host_copy.has_value()) << host_copy.error();
  std::string pasted;
  EXPECT_TRUE(wait_until([&] {
    auto p = xclip_paste(viewer_x_->display(), "UTF8_STRING");
    pasted = p.value_or("");
    return pasted == from_host;
  }, 10s)) << "pasted `" << pasted << "`\n" << viewer_text();

  const std::string from_viewer = "copied at the viewer";
  std::ofstream(dir() / "viewer-clip.txt") << from_viewer;
  auto viewer_copy = xclip_copy(viewer_x_->display(), "UTF8_STRING", dir() / "viewer-clip.txt",
                                dir() / "xclip-viewer.log", /*replace_owner=*/true);
  ASSERT_TRUE(viewer_copy.has_value()) << viewer_copy.error();
  EXPECT_TRUE(wait_until([&] {
    auto p = xclip_paste(host_x_->display(), "UTF8_STRING");
    pasted = p.value_or("");
    return pasted == from_viewer;
  }, 10s)) << "pasted `" << pasted << "` on the host\n" << viewer_text();
}

// A file dropped on the window (XDND, as from a file manager) arrives in the host user's
// Downloads folder with its bytes intact.
TEST_F(ViewerDesktop, DroppedFileArrivesInDownloads) {
  ASSERT_NO_FATAL_FAILURE(start_viewer());
  const fs::path file = dir() / "dropped report.bin";
  std::string bytes;
  for (std::uint32_t i = 0; i < 300000u; ++i) bytes.push_back(static_cast<char>((i * 7919u) >> 3));
  std::ofstream(file, std::ios::binary) << bytes;
  const xcb_window_t target = static_cast<xcb_window_t>(std::stoul(window_, nullptr, 16));
  // The name's space travels percent-encoded, as file managers send it.
  auto dropped = xdnd_drop(viewer_x_->display(), target,
                           "file://" + (dir() / "dropped%20report.bin").string() + "\r\n");
  ASSERT_TRUE(dropped.has_value()) << dropped.error();
  const fs::path arrived = dir() / "host" / "home" / "Downloads" / "dropped report.bin";
  ASSERT_TRUE(wait_until([&] { return fs::exists(arrived) && fs::file_size(arrived) == bytes.size(); }, 15s))
      << viewer_text() << host_->log_text();
  std::ifstream in(arrived, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(got == bytes);
}

// Glass-to-glass latency: the time from a change drawn on the host's screen to the changed
// picture in the viewer's window, both read by this test (the window through GetImage on the
// viewer's display). A measurement, not a check: it runs only with PELLUX_VIEWER_LATENCY=1
// and prints the median and the 99th percentile (docs/performance.md). With
// PELLUX_VIEWER_SCREENSHOT=FILE.png it also saves the window with the F1 overlay.
TEST_F(ViewerDesktop, GlassToGlassLatencyAt60Fps) {
  const char* wanted = std::getenv("PELLUX_VIEWER_LATENCY");
  if (wanted == nullptr || std::string_view(wanted) != "1") GTEST_SKIP() << "a measurement; set PELLUX_VIEWER_LATENCY=1";
  ASSERT_NO_FATAL_FAILURE(start_viewer());
  const xcb_window_t window = static_cast<xcb_window_t>(std::stoul(window_, nullptr, 16));
  xcb_connection_t* x = xcb_connect(viewer_x_->display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(x), 0);
  // The green of the pixel at the middle of the changed square, as the window shows it.
  auto green_at = [&](int px, int py) -> int {
    auto* image = xcb_get_image_reply(
        x, xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(px),
                         static_cast<std::int16_t>(py), 1, 1, ~0u), nullptr);
    if (image == nullptr) return -1;
    const int g = xcb_get_image_data_length(image) >= 4 ? xcb_get_image_data(image)[1] : -1;
    std::free(image);
    return g;
  };
  using Clock = std::chrono::steady_clock;
  std::vector<double> ms;
  bool bright = false;
  for (int i = 0; i < 200; ++i) {
    bright = !bright;
    const std::uint32_t rgb = bright ? 0x00F000 : 0x001000;
    const auto t0 = Clock::now();
    drawer_->fill({Fill{256, 128, 128, 96, rgb}});
    bool seen = false;
    while (Clock::now() - t0 < 2s) {
      const int g = green_at(320, 176);
      if (bright ? g > 200 : (g >= 0 && g < 60)) {
        seen = true;
        break;
      }
    }
    ASSERT_TRUE(seen) << "the change did not show within 2 s";
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // Changes at an uneven pace, so they do not fall at one phase of the capture clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + (i * 37) % 50));
  }
  xcb_disconnect(x);
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  std::cout << fmt::format("glass-to-glass at 60 fps, {} changes: median {:.1f} ms, p99 {:.1f} ms, "
                           "min {:.1f} ms, max {:.1f} ms\n",
                           ms.size(), median, p99, ms.front(), ms.back());
  if (const char* shot = std::getenv("PELLUX_VIEWER_SCREENSHOT")) {
    auto f1 = x_tool("xdotool", {"windowfocus", "--sync", window_, "key", "F1"});
    ASSERT_EQ(f1.exit_code, 0) << f1.err;
    // A moving picture for the counters, which the overlay takes once a second.
    std::uint32_t seed = 1;
    for (const auto until = Clock::now() + 2500ms; Clock::now() < until;) {
      seed = seed * 1103515245u + 12345u;
      drawer_->fill({Fill{256, 128, 128, 96, seed >> 8 & 0xFFFFFF}});
      std::this_thread::sleep_for(16ms);
    }
    auto saved = x_tool("import", {"-window", window_, shot});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }
}

// What the viewer says when it cannot show the desktop, and that it ends with status 1: no
// host at the address, and a device the host does not know, whose pairing screen shows the
// host's name and the number to compare (the user leaves it with Esc).
TEST_F(ViewerDesktop, ErrorsAndThePairingScreen) {
  {
    // A port that was free a moment ago: nothing listens there.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length), 0);
    ::close(s);
    ASSERT_NO_FATAL_FAILURE(launch_viewer("127.0.0.1:" + std::to_string(ntohs(a.sin_port)), dir() / "key-a"));
    ASSERT_TRUE(wait_until([&] { return viewer_text().find("failed: ") != std::string::npos; }, 20s)) << viewer_text();
    EXPECT_NE(viewer_text().find("failed: cannot connect to 127.0.0.1:"), std::string::npos) << viewer_text();
    EXPECT_EQ(viewer_->stop(10s), 1);
  }
  fs::remove(viewer_out());
  ASSERT_NO_FATAL_FAILURE(launch_viewer(host_->endpoint(), dir() / "key-b"));
  ASSERT_TRUE(wait_until([&] { return viewer_text().find("pairing with ") != std::string::npos; }, 20s)) << viewer_text();
  const std::string out = viewer_text();
  const auto at = out.find("pairing with ");
  const std::string line = out.substr(at, out.find('\n', at) - at);
  // "pairing with e2e-desktop, number 123 456"
  ASSERT_EQ(line.rfind(", number ") + 9 + 7, line.size()) << line;
  EXPECT_EQ(line.substr(0, line.rfind(", number ")), "pairing with e2e-desktop");
  const std::string sas = line.substr(line.size() - 7);
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(sas[0])) && sas[3] == ' ') << sas;
  auto window_at = out.find("window 0x");
  ASSERT_NE(window_at, std::string::npos);
  window_ = out.substr(window_at + 7, out.find_first_not_of("0123456789abcdefx", window_at + 7) - (window_at + 7));
  auto esc = x_tool("xdotool", {"windowfocus", "--sync", window_, "key", "Escape"});
  ASSERT_EQ(esc.exit_code, 0) << esc.err;
  ASSERT_TRUE(wait_until([&] { return !viewer_->running(); }, 10s)) << viewer_text();
  EXPECT_EQ(viewer_->stop(), 1);
}

// The host's sound plays at the viewer: SDL's "disk" audio driver writes what the viewer
// plays into a file, in real time, and the test finds the host's tone in it (440 Hz left,
// 880 Hz right), so channels, rate and byte order came through the jitter buffer intact.
class ViewerSound : public ViewerDesktop {
 protected:
  bool with_sound() const override { return true; }
};

TEST_F(ViewerSound, HostToneComesOutOfTheViewer) {
  const fs::path played = dir() / "viewer-audio.raw";
  more_viewer_env_ = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", played.string()}};
  ASSERT_TRUE(pulse_->wait_until_live(15s).has_value());
  auto tone = pulse_->play(stereo_tone(440, 880, 30), dir() / "tone.raw");
  ASSERT_TRUE(tone.has_value()) << tone.error();
  ASSERT_NO_FATAL_FAILURE(start_viewer());
  // Two seconds of sound that is not silence.
  constexpr std::size_t kFrameBytes = 4;
  auto loud_frames = [&] {
    std::ifstream in(played, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);  // little-endian
    return samples;
  };
  std::vector<std::int16_t> samples;
  ASSERT_TRUE(wait_until([&] {
    samples = loud_frames();
    std::size_t first = 0;
    while (first + 1 < samples.size() && std::abs(samples[first]) < 1000) ++first;
    first -= first % 2;
    return samples.size() >= first + 2 * 48000 * 2;
  }, 20s)) << samples.size() * 2 / kFrameBytes << " frames played\n" << viewer_text();
  std::size_t first = 0;
  while (first + 1 < samples.size() && std::abs(samples[first]) < 1000) ++first;
  first -= first % 2;
  // One second after the start, away from the jitter buffer's first fill: zero crossings per
  // channel give the frequency; the level gives half of full scale.
  const std::size_t from = first + 48000 / 2 * 2;
  auto crossings = [&](std::size_t channel) {
    int n = 0;
    for (std::size_t i = from + channel + 2; i < from + 48000 * 2; i += 2) {
      if ((samples[i - 2] < 0) != (samples[i] < 0)) ++n;
    }
    return n / 2;  // per second
  };
  EXPECT_NEAR(crossings(0), 440, 15);
  EXPECT_NEAR(crossings(1), 880, 30);
  int peak = 0;
  for (std::size_t i = from; i < from + 48000 * 2; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  EXPECT_NEAR(peak, 16384, 2500);
}

// A connection that drops while streaming is made again: the viewer says it reconnects and
// streams again through a new connection, without being restarted.
TEST_F(ViewerDesktop, ReconnectsAfterADroppedConnection) {
  const std::string endpoint = host_->endpoint();
  CuttableRelay relay(static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1))));
  ASSERT_NE(relay.port(), 0);
  ASSERT_NO_FATAL_FAILURE(launch_viewer("127.0.0.1:" + std::to_string(relay.port()), dir() / "host" / "client"));
  ASSERT_TRUE(wait_until([&] { return viewer_text().find("streaming ") != std::string::npos; }, 30s)) << viewer_text();
  relay.cut();
  ASSERT_TRUE(wait_until([&] { return viewer_text().find("streaming again") != std::string::npos; }, 20s))
      << viewer_text();
  EXPECT_NE(viewer_text().find("reconnecting: Connection lost: "), std::string::npos) << viewer_text();
  EXPECT_EQ(relay.connections(), 2);
  EXPECT_TRUE(viewer_->running());
}

// A window made larger than the stream keeps the picture's aspect ratio with bars: 800x600
// shows the 640x360 stream as 800x450 from row 75, and a click on the enlarged picture still
// lands at the matching host point. (F11's full screen needs a window manager, which these
// screens do not have; it ends in the same letterbox.)
TEST_F(ViewerInput, LargerWindowLetterboxesAndKeepsClicksInPlace) {
  auto resized = x_tool("xdotool", {"windowmove", window_, "0", "0", "windowsize", window_,
                                    std::to_string(kViewerWidth), std::to_string(kViewerHeight)});
  ASSERT_EQ(resized.exit_code, 0) << resized.err;
  std::optional<Capture> shot;
  ASSERT_TRUE(wait_until([&] {
    shot = capture();
    return shot && shot->width == kViewerWidth && shot->height == kViewerHeight;
  }, 10s)) << (shot ? std::to_string(shot->width) + "x" + std::to_string(shot->height) : "no capture");
  // The host's screen is the recorder's black window here, so only the click is checked:
  // window (100, 100) is picture point (100, 25) scaled by 1.25, host (80, 20); a stretched
  // picture would put it at host row 60.
  recorder_->clear();
  auto click = x_tool("xdotool", {"mousemove", "--window", window_, "100", "100", "click", "1"});
  ASSERT_EQ(click.exit_code, 0) << click.err;
  ASSERT_TRUE(recorder_->wait_for([](const auto& seen) { return count_of(seen, XCB_BUTTON_PRESS, 1) == 1; }, 10s));
  for (const SeenEvent& e : recorder_->events()) {
    if (e.type != XCB_BUTTON_PRESS) continue;
    EXPECT_EQ(e.root_x, 80);
    EXPECT_EQ(e.root_y, 20);
  }
}

// The pointer is drawn by the viewer from the host's cursor messages: a cursor shape of the
// test's own making (a solid magenta square, which neither the picture nor a default cursor
// has) shows in the viewer's window where the host's pointer is, hot spot included.
TEST_F(ViewerInput, HostCursorIsDrawnAtItsPlace) {
  constexpr std::uint16_t kSize = 16, kHot = 4;
  auto set = recorder_->set_argb_cursor(kSize, kSize, std::vector<std::uint32_t>(kSize * kSize, 0xFFFF00FFu), kHot, kHot);
  ASSERT_TRUE(set.has_value()) << set.error();
  recorder_->warp(200, 100);
  // The square covers window pixels (196..211, 96..111); its middle is (204, 104).
  auto magenta_at = [](const Capture& c, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(c.width) + static_cast<std::size_t>(x)) * 3;
    return c.rgb[i] > 200 && c.rgb[i + 1] < 60 && c.rgb[i + 2] > 200;
  };
  std::optional<Capture> shot;
  ASSERT_TRUE(wait_until([&] {
    shot = capture();
    return shot && shot->width == kWidth && magenta_at(*shot, 204, 104);
  }, 10s)) << viewer_text();
  EXPECT_TRUE(magenta_at(*shot, 196, 96));    // the square's first pixel: hot spot (4, 4) at (200, 100)
  EXPECT_FALSE(magenta_at(*shot, 194, 94));   // outside it
  EXPECT_FALSE(magenta_at(*shot, 214, 114));
  // It follows the host's pointer.
  recorder_->warp(500, 300);
  EXPECT_TRUE(wait_until([&] {
    shot = capture();
    return shot && magenta_at(*shot, 504, 304) && !magenta_at(*shot, 204, 104);
  }, 10s));
}

}  // namespace
}  // namespace pellux::e2e
