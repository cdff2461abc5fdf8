// Remote control of a real X desktop through the real pellux-host, driven by the real
// pellux-client as a paired device.
//
// Each test starts its own Xvfb and a host whose environment names only that display (and,
// for the UI tree, a private session bus with the accessibility bus; otherwise a bus socket
// that does not exist). What the host does is watched with programs of the test's own or
// programs that know nothing of this system: an X client that records the events reaching
// its focused full-screen window, xclip and a clipboard owner of the test's own, ffmpeg to
// read PNG files, and the GTK window of the AT-SPI unit tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "connection.h"
#include "desktop_control_clipboard_fixture.h"
#include "desktop_control_session_fixture.h"
#include "desktop_control_x11_fixture.h"
#include "desktop_host_fixture.h"
#include "desktop_x11_fixture.h"
#include "endpoint.h"
#include "key_store.h"
#include "msg/codec.h"
#include "platform.h"

namespace pellux::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint16_t kWidth = 640;
constexpr std::uint16_t kHeight = 360;
// Longest wait for events, files and lines that should follow at once; only a guard.
constexpr auto kArrival = 10s;

// Keysyms of the keys the tests press by name.
constexpr std::uint32_t kShiftL = 0xFFE1;
constexpr std::uint32_t kReturn = 0xFF0D;

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Whether `want` appears in `have` in order (other items may come between).
template <typename T>
bool in_order(const std::vector<T>& have, const std::vector<T>& want) {
  std::size_t next = 0;
  for (const T& item : have) {
    if (next < want.size() && item == want[next]) ++next;
  }
  return next == want.size();
}

std::vector<std::pair<int, int>> motions(const std::vector<SeenEvent>& events) {
  std::vector<std::pair<int, int>> out;
  for (const SeenEvent& e : events) {
    if (e.type == XCB_MOTION_NOTIFY) out.emplace_back(e.root_x, e.root_y);
  }
  return out;
}

// (press or release, button) of every button event, in order.
std::vector<std::pair<std::uint8_t, std::uint8_t>> buttons(const std::vector<SeenEvent>& events) {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
  for (const SeenEvent& e : events) {
    if (e.type == XCB_BUTTON_PRESS || e.type == XCB_BUTTON_RELEASE) {
      out.emplace_back(e.type, e.detail);
    }
  }
  return out;
}

// The byte of channel `ch` (0 blue, 1 green, 2 red) of pixel (x, y).
template <typename P>
auto* channel(P& picture, int x, int y, int ch) {
  const auto pixel = static_cast<std::size_t>(y) * picture.width + static_cast<std::size_t>(x);
  return &picture.bgra[pixel * 4 + static_cast<std::size_t>(ch)];
}

class DesktopControl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!find_program("Xvfb")) GTEST_SKIP() << kNoXvfb;
    auto temp = client::TempDir::create("pellux-control-test");
    ASSERT_TRUE(temp.has_value()) << temp.error();
    temp_.emplace(std::move(*temp));
    auto xvfb = PrivateXvfb::start(kWidth, kHeight, dir() / "xvfb.log");
    ASSERT_TRUE(xvfb.has_value()) << xvfb.error();
    xvfb_.emplace(std::move(*xvfb));
  }

  fs::path dir() const { return temp_->path(); }
  const std::string& display() const { return xvfb_->display(); }

  // The host on the private display; no sound server (the tests ask for no audio), and
  // PULSE_SERVER on a socket that does not exist so that libpulse never starts one.
  void start_host(std::vector<std::pair<std::string, std::string>> more_env = {}) {
    const PrivateDesktop desktop{display(),
                                 {{"PULSE_SERVER", "unix:" + (dir() / "no-pulse").string()}}};
    auto host = PairedHost::start(dir() / "host", desktop, more_env);
    ASSERT_TRUE(host.has_value()) << host.error();
    host_.emplace(std::move(*host));
  }

  void open_recorder() {
    auto recorder = InputRecorder::open(display());
    ASSERT_TRUE(recorder.has_value()) << recorder.error();
    recorder_ = std::move(*recorder);
  }

  ChildResult client(std::vector<std::string> args, std::chrono::seconds limit = 30s) const {
    return run_paired_client(dir() / "host", std::move(args), limit);
  }

  // `pellux-client input HOST -`, fed line by line for the rest of the test. A script file
  // would end the connection right after its last line, and the host's injector with it,
  // before the X server has surely handled the last events (see the disabled test below).
  void start_input() {
    auto input = InteractiveInput::start(dir() / "host", host_->endpoint(), dir() / "input.log");
    ASSERT_TRUE(input.has_value()) << input.error();
    input_.emplace(std::move(*input));
  }

  // Sends each line of `script`.
  void send_lines(std::string_view script) {
    for (std::size_t at = 0; at < script.size();) {
      const std::size_t end = std::min(script.find('\n', at), script.size());
      const bool sent = input_->send(script.substr(at, end - at));
      ASSERT_TRUE(sent) << "pellux-client input ended:\n" << read_text_file(dir() / "input.log");
      at = end + 1;
    }
  }

  void hold();

  // A connection of the client library as the paired device, hello said: for what the
  // command-line client does not send (bad payloads) or does not keep open (a stream and
  // clipboard messages together).
  // Starts a small stream on `c`, enough for the stream thread's cursor and clipboard work.
  static void start_small_stream(client::Connection& c) {
    const proto::StreamConfig config{.max_width = 320,
                                     .max_height = 180,
                                     .fps = 10,
                                     .bitrate_kbps = 250,
                                     .codec = proto::Codec::H264};
    c.send(proto::MessageKind::StartStream, proto::to_bytes(proto::to_json(config)));
    auto started = c.wait_for(proto::MessageKind::StreamStarted, kArrival);
    ASSERT_TRUE(started.has_value()) << started.error();
  }

  std::unique_ptr<client::Connection> connect_paired() {
    auto key = client::load_or_create_device_key(dir() / "host" / "client");
    EXPECT_TRUE(key.has_value()) << key.error();
    auto endpoint = client::parse_endpoint(host_->endpoint());
    EXPECT_TRUE(endpoint.has_value()) << endpoint.error();
    if (!key || !endpoint) return nullptr;
    auto c = client::connect(*endpoint, key->key);
    EXPECT_TRUE(c.has_value()) << c.error();
    if (!c) return nullptr;
    auto hello = (*c)->hello({"e2e client", "pellux-client", client::kProtocolVersion});
    EXPECT_TRUE(hello.has_value() && hello->authorized) << (hello ? "" : hello.error());
    if (!hello || !hello->authorized) return nullptr;
    return std::move(*c);
  }

  std::optional<client::TempDir> temp_;
  std::optional<PrivateXvfb> xvfb_;
  std::optional<PairedHost> host_;
  std::unique_ptr<InputRecorder> recorder_;
  std::optional<InteractiveInput> input_;  // ends before the host (declared after it)
};

TEST_F(DesktopControl, PointerMovesButtonsAndWheelReachTheWindow) {
  open_recorder();
  start_host();
  start_input();
  // Wheel: 50 units of client distance are one notch (120 wheel units); up is button 4,
  // down 5, and a positive horizontal distance scrolls left (button 6).
  send_lines(
      "move 0.5 0.25\n"
      "moveby 10 -5\n"
      "click left\n"
      "click right\n"
      "click middle\n"
      "scroll 0 50\n"
      "scroll 0 -100\n"
      "scroll 50 0\n"
      "move 1 1\n"
      "move 0 0\n");
  const std::vector<std::pair<int, int>> places{{320, 90}, {330, 85}, {639, 359}, {0, 0}};
  const bool arrived = recorder_->wait_for(
      [&](const std::vector<SeenEvent>& seen) { return in_order(motions(seen), places); },
      kArrival);
  const std::vector<SeenEvent> seen = recorder_->events();
  EXPECT_TRUE(arrived) << "motions: " << ::testing::PrintToString(motions(seen));
  EXPECT_EQ(recorder_->pointer(), std::pair(0, 0));

  constexpr std::uint8_t kDown = XCB_BUTTON_PRESS;
  constexpr std::uint8_t kUp = XCB_BUTTON_RELEASE;
  const std::vector<std::pair<std::uint8_t, std::uint8_t>> want{
      {kDown, 1}, {kUp, 1},   {kDown, 3}, {kUp, 3},   {kDown, 2}, {kUp, 2},   {kDown, 4},
      {kUp, 4},   {kDown, 5}, {kUp, 5},   {kDown, 5}, {kUp, 5},   {kDown, 6}, {kUp, 6}};
  EXPECT_EQ(buttons(seen), want);
  // The clicks landed where the pointer was: after the relative move.
  for (const SeenEvent& e : seen) {
    if (e.type != XCB_BUTTON_PRESS || e.detail > 3) continue;
    EXPECT_EQ(std::pair(int{e.root_x}, int{e.root_y}), std::pair(330, 85));
  }
}

TEST_F(DesktopControl, KeysAndTypedTextArriveAsTheirKeysyms) {
  open_recorder();
  start_host();
  start_input();
  struct Case {
    const char* script;
    std::vector<std::uint32_t> keysyms;  // of the key presses, in order
  };
  const Case cases[] = {
      {"key 0x04\n", {'a'}},
      // The held Shift reaches the window with the key, which then reads as its capital.
      {"keydown 0xE1\nkey 0x04\nkeyup 0xE1\n", {kShiftL, 'A'}},
      {"key 0x28\nkey 0x2C\nkey 0x1E\n", {kReturn, ' ', '1'}},
      {"type hello, World!\n", keysyms_of(U"hello, World!")},
      // Characters the layout lacks come through keycodes bound for a moment.
      {"type héllo 日本\n", keysyms_of(U"héllo 日本")},
      {"type €ß→\n", keysyms_of(U"€ß→")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    recorder_->clear();
    send_lines(c.script);
    recorder_->wait_for(
        [&](const std::vector<SeenEvent>& seen) {
          return typed_keysyms(seen).size() >= c.keysyms.size() &&
                 count_of(seen, XCB_KEY_RELEASE) >= c.keysyms.size();
        },
        kArrival);
    EXPECT_EQ(typed_keysyms(recorder_->events()), c.keysyms);
  }
}

// Holds "a" and the left button through `pellux-client input` and checks that both are
// down and stay down.
void DesktopControl::hold() {
  open_recorder();
  start_host();
  start_input();
  send_lines("keydown 0x04\ndown left\n");
  const bool pressed = recorder_->wait_for(
      [](const std::vector<SeenEvent>& seen) {
        return count_of(seen, XCB_KEY_PRESS) == 1 && count_of(seen, XCB_BUTTON_PRESS, 1) == 1;
      },
      kArrival);
  EXPECT_TRUE(pressed);
  EXPECT_NE(recorder_->pointer_mask() & XCB_BUTTON_MASK_1, 0);
  EXPECT_EQ(count_of(recorder_->events(), XCB_KEY_RELEASE), 0u) << "let go too early";
  EXPECT_EQ(count_of(recorder_->events(), XCB_BUTTON_RELEASE), 0u) << "let go too early";
}

// Both let go of, each once, and nothing else typed.
bool let_go(const InputRecorder& recorder) {
  const bool released = recorder.wait_for(
      [](const std::vector<SeenEvent>& seen) {
        return count_of(seen, XCB_KEY_RELEASE) == 1 && count_of(seen, XCB_BUTTON_RELEASE, 1) == 1;
      },
      kArrival);
  EXPECT_EQ(typed_keysyms(recorder.events()), std::vector<std::uint32_t>{'a'});
  return released;
}

TEST_F(DesktopControl, ReleaseAllLetsGoOfTheHeldKeyAndButton) {
  hold();
  send_lines("release\n");
  EXPECT_TRUE(let_go(*recorder_));
  EXPECT_EQ(recorder_->pointer_mask() & XCB_BUTTON_MASK_1, 0);
}

// The host releases what the client held when the connection ends. The X server (Xvfb 21.1)
// drops the requests of a client whose connection has closed that it has not read yet, so
// the injector waits for the server (a round trip) before its connection closes; without
// that nothing is let go and the button stays down on the desktop.
TEST_F(DesktopControl, HeldKeyAndButtonAreReleasedWhenTheClientLeaves) {
  hold();
  EXPECT_EQ(input_->finish(), 0) << read_text_file(dir() / "input.log");
  EXPECT_TRUE(let_go(*recorder_)) << host_->log_text();
  EXPECT_EQ(recorder_->pointer_mask() & XCB_BUTTON_MASK_1, 0);
}

TEST_F(DesktopControl, CursorShapeAndPositionFollowThePointer) {
  open_recorder();
  // A shape no server default has: 24 x 16 with the hot spot at (3, 5).
  recorder_->set_cursor(24, 16, 3, 5);
  start_host();
  const fs::path lines = dir() / "cursor.txt";
  auto stream = std::async(std::launch::async, [&] {
    return host_->stream({"--out", (dir() / "c.h264").string(), "--cursor", lines.string(),
                          "--seconds", "8", "--fps", "10", "--max", "320x180", "--bitrate", "500"});
  });
  const auto wait_line = [&](std::string_view line) {
    return wait_until([&] { return contains(read_text_file(lines), line); }, kArrival);
  };
  EXPECT_TRUE(wait_line("shape 24x16 hot 3,5 png ")) << read_text_file(lines);

  // Another program moves the pointer; positions are fractions of the 640 x 360 display.
  recorder_->warp(160, 90);
  EXPECT_TRUE(wait_line("position 0.2500 0.2500 visible")) << read_text_file(lines);
  recorder_->warp(480, 270);
  EXPECT_TRUE(wait_line("position 0.7500 0.7500 visible")) << read_text_file(lines);
  recorder_->warp(639, 0);
  EXPECT_TRUE(wait_line("position 0.9984 0.0000 visible")) << read_text_file(lines);
  // A new shape is sent when it changes.
  recorder_->set_cursor(10, 20, 9, 0);
  EXPECT_TRUE(wait_line("shape 10x20 hot 9,0 png ")) << read_text_file(lines);

  const ChildResult r = stream.get();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // Shapes go out only when they change: one line for each of the two.
  const std::string all = read_text_file(lines);
  std::size_t shapes = 0;
  for (auto at = all.find("shape "); at != std::string::npos; at = all.find("shape ", at + 1)) {
    ++shapes;
  }
  EXPECT_EQ(shapes, 2u) << all;
}

TEST_F(DesktopControl, ColourCursorArrivesWithItsColoursAndTransparency) {
  if (!find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
  open_recorder();
  // 8 x 8 in quadrants: opaque red, opaque green, blue at half alpha, transparent; X keeps
  // the pixels premultiplied, the PNG has them straight.
  constexpr std::uint16_t kSide = 8;
  constexpr std::uint32_t kPremultiplied[] = {0xFFFF0000, 0xFF00FF00, 0x80000080, 0x00000000};
  constexpr std::array<std::uint8_t, 4> kStraightBgra[] = {
      {0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 128}, {0, 0, 0, 0}};
  const auto quadrant = [](int x, int y) { return (y >= kSide / 2) * 2 + (x >= kSide / 2); };
  std::vector<std::uint32_t> argb;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) argb.push_back(kPremultiplied[quadrant(x, y)]);
  }
  const auto set = recorder_->set_argb_cursor(kSide, kSide, argb, 2, 6);
  ASSERT_TRUE(set.has_value()) << set.error();
  start_host();
  const std::unique_ptr<client::Connection> c = connect_paired();
  ASSERT_TRUE(c);
  ASSERT_NO_FATAL_FAILURE(start_small_stream(*c));

  auto shape = c->wait_for(proto::MessageKind::CursorShape, kArrival);
  ASSERT_TRUE(shape.has_value()) << shape.error();
  auto image = proto::parse<proto::CursorImage>(shape->payload);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->width, kSide);
  EXPECT_EQ(image->height, kSide);
  EXPECT_EQ(image->hot_x, 2);
  EXPECT_EQ(image->hot_y, 6);
  const fs::path file = dir() / "cursor.png";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(image->png.data()),
             static_cast<std::streamsize>(image->png.size()));
  auto decoded = decode_png(file, /*keep_alpha=*/true);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  ASSERT_EQ(decoded->width, kSide);
  ASSERT_EQ(decoded->height, kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const auto& want = kStraightBgra[quadrant(x, y)];
      const std::uint8_t* got = channel(*decoded, x, y, 0);
      // Under alpha 0 the colour means nothing.
      const int channels = want[3] == 0 ? 0 : 3;
      for (int ch = 0; ch < channels; ++ch) EXPECT_EQ(got[ch], want[ch]) << x << "," << y;
      EXPECT_EQ(got[3], want[3]) << x << "," << y;
    }
  }
  c->send(proto::MessageKind::StopStream, {});
}

TEST_F(DesktopControl, ClipboardFromTheClientReachesOtherApplications) {
  if (!find_program("xclip")) GTEST_SKIP() << kNoXclip;
  if (!find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
  start_host();

  const std::string text = "héllo 日本 – from the phone";
  ChildResult r = client({"clip", "set", host_->endpoint(), text});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  auto pasted = xclip_paste(display(), "UTF8_STRING");
  ASSERT_TRUE(pasted.has_value()) << pasted.error();
  EXPECT_EQ(*pasted, text);

  const fs::path png_file = dir() / "in.png";
  auto png = make_png(png_file, 48, 32);
  ASSERT_TRUE(png.has_value()) << png.error();
  r = client({"clip", "set", host_->endpoint(), "--png", png_file.string()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  auto image = xclip_paste(display(), "image/png");
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(*image, *png) << "the PNG is served as it came";
  // The image replaced the text: nothing offers text now.
  EXPECT_FALSE(xclip_paste(display(), "UTF8_STRING").has_value());
}

TEST_F(DesktopControl, ClipboardOfAnotherApplicationReachesTheClient) {
  if (!find_program("xclip")) GTEST_SKIP() << kNoXclip;
  if (!find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
  start_host();

  const std::string text = "copied elsewhere ☃ — 日本";
  const fs::path text_file = dir() / "copied.txt";
  std::ofstream(text_file) << text;
  {
    auto xclip = xclip_copy(display(), "UTF8_STRING", text_file, dir() / "xclip-text.log");
    ASSERT_TRUE(xclip.has_value()) << xclip.error();
    const ChildResult r = client({"clip", "get", host_->endpoint()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, text);
  }

  const fs::path png_file = dir() / "copied.png";
  auto png = make_png(png_file, 40, 30);
  ASSERT_TRUE(png.has_value()) << png.error();
  auto xclip = xclip_copy(display(), "image/png", png_file, dir() / "xclip-png.log");
  ASSERT_TRUE(xclip.has_value()) << xclip.error();
  const fs::path got = dir() / "got.png";
  const ChildResult r = client({"clip", "get", host_->endpoint(), "--png", got.string()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_text_file(got), *png);
}

TEST_F(DesktopControl, ClipboardFromTheClientIsNotEchoedBack) {
  if (!find_program("xclip")) GTEST_SKIP() << kNoXclip;
  start_host();
  const std::unique_ptr<client::Connection> c = connect_paired();
  ASSERT_TRUE(c);
  ASSERT_NO_FATAL_FAILURE(start_small_stream(*c));

  c->send(proto::MessageKind::ClipboardText,
          proto::to_bytes(proto::to_json(proto::ClipboardMessage{"from the phone"})));
  ASSERT_TRUE(c->flush().has_value());
  // Two rounds of statistics: the stream thread has looked at the clipboard (every half
  // second) after the write at least twice, so an echo would be on its way by now.
  for (int round = 0; round < 2; ++round) {
    auto stats = c->wait_for(proto::MessageKind::StreamStats, kArrival);
    ASSERT_TRUE(stats.has_value()) << stats.error();
  }
  ASSERT_EQ(xclip_paste(display(), "UTF8_STRING").value_or("(none)"), "from the phone");

  // Another application's copy is the first clipboard text the phone gets.
  const fs::path file = dir() / "pc.txt";
  std::ofstream(file) << "from the PC";
  auto xclip = xclip_copy(display(), "UTF8_STRING", file, dir() / "xclip.log",
                          /*replace_owner=*/true);
  ASSERT_TRUE(xclip.has_value()) << xclip.error();
  auto first = c->wait_for(proto::MessageKind::ClipboardText, kArrival);
  ASSERT_TRUE(first.has_value()) << first.error();
  auto message = proto::parse<proto::ClipboardMessage>(first->payload);
  ASSERT_TRUE(message.has_value()) << message.error();
  EXPECT_EQ(message->text, "from the PC");
  c->send(proto::MessageKind::StopStream, {});
}

TEST_F(DesktopControl, PasswordManagerEntriesAreNotRead) {
  start_host();
  // A PNG only has to look like one here: the host passes image/png through.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "the rest of a picture";
  struct Case {
    const char* name;
    std::map<std::string, std::string> offered;
    bool read;
  };
  const Case cases[] = {
      {"text", {{"UTF8_STRING", "hunter2"}}, true},
      {"marked text", {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}}, false},
      {"image", {{"image/png", png}}, true},
      {"marked image", {{"image/png", png}, {"x-kde-passwordManagerHint", "secret"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = ClipboardOwner::start(display(), c.offered);
    ASSERT_TRUE(owner.has_value()) << owner.error();
    const bool image = c.offered.contains("image/png");
    const fs::path got = dir() / fmt::format("{}.png", c.name);
    std::vector<std::string> args{"clip", "get", host_->endpoint(), "--timeout", "4"};
    if (image) args.insert(args.end(), {"--png", got.string()});
    const ChildResult r = client(args);
    if (c.read) {
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(image ? read_text_file(got) : r.out, image ? png : "hunter2");
    } else {
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_TRUE(contains(r.err, "no clipboard from host within 4 s")) << r.err;
      EXPECT_FALSE(contains(r.out, "hunter2"));
      EXPECT_FALSE(fs::exists(got));
    }
  }
}

// The expected picture at half size: each pixel the integer mean of a 2 x 2 block.
Picture halved(const Picture& full) {
  Picture half = Picture::blank(full.width / 2, full.height / 2);
  for (int y = 0; y < half.height; ++y) {
    for (int x = 0; x < half.width; ++x) {
      for (int ch = 0; ch < 3; ++ch) {
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) sum += *channel(full, 2 * x + dx, 2 * y + dy, ch);
        }
        *channel(half, x, y, ch) = static_cast<std::uint8_t>(sum / 4);
      }
    }
  }
  return half;
}

TEST_F(DesktopControl, ScreenshotShowsTheScreenAtTheAskedSize) {
  if (!find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
  auto drawer = ScreenDrawer::connect(display());
  ASSERT_TRUE(drawer.has_value()) << drawer.error();
  const std::vector<Fill> pattern = test_pattern(kWidth, kHeight);
  drawer->fill(pattern);
  Picture screen = Picture::blank(kWidth, kHeight);
  screen.fill(pattern);
  start_host();

  struct Case {
    std::optional<int> max_size;
    std::uint32_t width, height;
    std::optional<Picture> picture;  // the exact pixels, where the test can tell them
  };
  const Case cases[] = {
      {std::nullopt, 640, 360, screen},
      {4000, 640, 360, screen},  // larger than the screen: no scaling
      // Half size: the pattern's stripe ends on an odd row, so blocks there mix colours.
      {320, 320, 180, halved(screen)},
      {300, 300, 169, std::nullopt},  // factor 2.133: round(360 / 2.133) = 169 rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_size ? std::to_string(*c.max_size) : "no maximum");
    const fs::path out = dir() / fmt::format("shot-{}.png", c.max_size.value_or(0));
    std::vector<std::string> args{"ai", "screenshot", host_->endpoint(), "--out", out.string()};
    if (c.max_size) args.insert(args.end(), {"--max-size", std::to_string(*c.max_size)});
    const ChildResult r = client(args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto size = png_size(read_text_file(out));
    ASSERT_TRUE(size.has_value()) << size.error();
    EXPECT_EQ(*size, std::pair(c.width, c.height));
    if (!c.picture) continue;
    auto decoded = decode_png(out);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    // A screenshot is lossless: every pixel as drawn (or as the block mean).
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < decoded->bgra.size(); ++i) {
      wrong += decoded->bgra[i] != c.picture->bgra[i];
    }
    EXPECT_EQ(wrong, 0u) << "bytes that differ";
  }
}

TEST_F(DesktopControl, UiTreeNamesTheActiveWindowAndItsControls) {
#ifndef PELLUX_ATSPI_TEST_WINDOW
  GTEST_SKIP() << "the GTK test window (pellux_atspi_test_window) is not part of this build";
#else
  auto bus = PrivateSessionBus::start(dir() / "bus", display());
  if (!bus && bus.error() == kNoAtspi) GTEST_SKIP() << kNoAtspi;
  ASSERT_TRUE(bus.has_value()) << bus.error();
  ProcessLaunch launch;
  launch.program = PELLUX_ATSPI_TEST_WINDOW;
  launch.env = gtk_environment(dir() / "bus", display(), bus->address());
  launch.output = dir() / "window.log";
  auto window = BackgroundProcess::start(launch);
  ASSERT_TRUE(window.has_value()) << window.error();
  start_host({{"DBUS_SESSION_BUS_ADDRESS", bus->address()}});

  // The window registers with the accessibility bus a moment after it shows.
  ChildResult r;
  wait_until(
      [&] {
        r = client({"ai", "uitree", host_->endpoint()});
        return r.exit_code == 0 && contains(r.out, "Pellux UI test");
      },
      20s);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << "\nwindow:\n"
                            << read_text_file(dir() / "window.log");
  EXPECT_TRUE(contains(r.out, "\nWindow “Pellux UI test” [100, 80, 400, 300]\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Button “OK”")) << r.out;
  EXPECT_TRUE(contains(r.out, "Edit = “abc”")) << r.out;
  EXPECT_TRUE(contains(r.out, "Text “Hello”")) << r.out;
  // The password entry is there, its text is not.
  EXPECT_FALSE(contains(r.out, "secret")) << r.out;
#endif
}

TEST_F(DesktopControl, BadInputNeitherCrashesNorHangsTheHost) {
  open_recorder();
  start_host();
  const std::unique_ptr<client::Connection> c = connect_paired();
  ASSERT_TRUE(c);
  const auto send = [&](const std::string& json) {
    c->send(proto::MessageKind::Input, proto::to_bytes(json));
  };

  // Coordinates that are not numbers, and payloads that are no event at all, are dropped.
  const auto before = recorder_->pointer();
  for (const char* json : {R"({"moveTo":{"x":"left","y":0.5}})", R"({"moveTo":{"x":null,"y":[]}})",
                           R"({"moveTo":{"x":{},"y":true}})", R"({"moveBy":{"dx":"10","dy":1}})",
                           R"({"moveTo":)", "", "\xff\xfe", R"({"teleport":{"x":0}})"}) {
    send(json);
  }
  ASSERT_TRUE(c->flush().has_value());
  EXPECT_EQ(recorder_->pointer(), before);

  // Runaway values, keys no keyboard has, and a megabyte of text.
  for (const char* json :
       {R"({"moveTo":{"x":1e999,"y":-1e999}})", R"({"moveBy":{"dx":1e308,"dy":-1e308}})",
        R"({"scroll":{"dx":0,"dy":1e300,"phase":0}})",
        R"({"scroll":{"dx":0,"dy":-1e300,"phase":0}})",
        R"({"scroll":{"dx":1e300,"dy":0,"phase":0}})", R"({"key":{"hid":72,"down":true}})",
        R"({"key":{"hid":65535,"down":true}})", R"({"key":{"hid":0,"down":true}})",
        R"({"button":{"_0":-7,"down":false}})"}) {
    send(json);
  }
  send(proto::to_json(proto::InputEvent{proto::input::Text{std::string(1 << 20, 'x')}}));
  // Then ordinary input still works.
  send(R"({"key":{"hid":5,"down":true}})");
  send(R"({"key":{"hid":5,"down":false}})");
  ASSERT_TRUE(c->flush().has_value()) << host_->log_text();

  // One event types at most 4096 characters; a wheel event clicks at most 100 times.
  const bool done = recorder_->wait_for(
      [](const std::vector<SeenEvent>& seen) {
        const auto typed = typed_keysyms(seen);
        return !typed.empty() && typed.back() == 'b';
      },
      kArrival);
  EXPECT_TRUE(done);
  const std::vector<SeenEvent> seen = recorder_->events();
  const auto typed = typed_keysyms(seen);
  EXPECT_EQ(std::count(typed.begin(), typed.end(), std::uint32_t{'x'}), 4096);
  EXPECT_EQ(typed.size(), 4097u) << "the unmapped keys typed something";
  EXPECT_EQ(count_of(seen, XCB_BUTTON_PRESS, 4), 100u);
  EXPECT_EQ(count_of(seen, XCB_BUTTON_PRESS, 5), 100u);
  EXPECT_EQ(count_of(seen, XCB_BUTTON_PRESS, 6), 100u);
  c->close();

  const ChildResult ping = client({"ping", host_->endpoint(), "--count", "2"});
  EXPECT_EQ(ping.exit_code, 0) << ping.out << ping.err;
  EXPECT_TRUE(host_->running());
}

}  // namespace
}  // namespace pellux::e2e
