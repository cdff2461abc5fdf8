// The X11 input injector against a private Xvfb, watched by a plain X client: a window over
// the whole screen that has the focus and records the pointer, button and key events that
// reach it, with each key's keysym read through the server's keyboard mapping.
#include "linux/x11_input.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "linux/tests/x11_xvfb_fixture.h"
#include "platform/input_keys.h"

namespace pellux::host::linux_x11 {
namespace {

using platform::DesktopRect;
namespace input = proto::input;

// The fixture runs a server with two clients: the injector under test, and a Recorder whose window
// receives what the server makes of the injected input. An event goes through inject, which waits
// until it is handled, and the test then reads the result with take, typed or pointer. Typing text
// can rebind keycodes for a moment, so the recorder has to translate keycodes into keysyms while
// the binding still stands; a hook given to the injector calls drain for that. The fault tests at
// the end build their injectors without the fixture.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Xvfb's default keymap (evdev rules, pc105, us).
constexpr Keycode kShiftL = 50;
// X keycodes are the evdev codes plus 8: A is 30 + 8 = 38 and Left Shift is 42 + 8 = 50.
constexpr Keycode kA = 38;
constexpr Keysym kShiftLKeysym = 0xFFE1;

// One recorded event. Buttons keep kNoSymbol, so whole sequences of keys and buttons can be
// compared with ==.
struct Seen {
  std::uint8_t type = 0;    // XCB_KEY_PRESS … XCB_BUTTON_RELEASE
  std::uint8_t detail = 0;  // keycode or button
  Keysym keysym = kNoSymbol;
  bool operator==(const Seen&) const = default;
};

// Lets gtest print readable failures. The one-byte fields are converted to int because a stream
// would print them as characters.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{type " << int{s.type} << ", detail " << int{s.detail} << ", keysym 0x"
             << std::hex << s.keysym << std::dec << "}";
}

// A Latin-1 character is its own keysym, others are offset by the Unicode base: U+65E5 becomes
// 0x010065E5. This does not hold for line breaks and tabs, whose keysyms the tests write out.
std::vector<Keysym> keysyms_of(std::u32string_view text) {
  std::vector<Keysym> out;
  for (char32_t c : text) out.push_back(c <= 0xFF ? c : kUnicodeKeysymBase + c);
  return out;
}

// Events collect in seen_ until take or typed hands them over. There is no lock, so a test reads
// the recorder after the injector has finished, not while an event is being handled.
class Recorder {
 public:
  explicit Recorder(const testing::Xvfb& server) : connection_(server.connect()) {
    xcb_connection_t* c = connection_.get();
    const xcb_screen_t& screen = connection_.screen();
    window_ = xcb_generate_id(c);
    const std::uint32_t values[] = {
        1,  // override-redirect: there is no window manager to place it
        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
            XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen.root, 0, 0,
                      screen.width_in_pixels, screen.height_in_pixels, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    // The window has to be mapped before it gets the focus, because the server refuses the focus
    // to a window that is not viewable.
    xcb_map_window(c, window_);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    round_trip();
    drain();
    // Whatever the setup itself caused is thrown away, so a test starts with an empty record.
    seen_.clear();
  }

  // Takes every event that arrived so far; keys get their keysym from the mapping now.
  void drain() {
    // The server sends events that came up earlier ahead of the reply, so after the round trip
    // they are in the local queue and polling that queue is enough.
    round_trip();
    std::vector<Seen> batch;
    std::vector<std::uint16_t> states;
    while (XcbPtr<xcb_generic_event_t> e{xcb_poll_for_queued_event(connection_.get())}) {
      // The top bit marks events sent by another client with SendEvent; it is not part of the
      // type.
      const std::uint8_t type = e->response_type & 0x7F;
      // Key and button events have the types 2 to 5. Pointer motion, errors and mapping notices
      // fall outside and are dropped.
      if (type < XCB_KEY_PRESS || type > XCB_BUTTON_RELEASE) continue;
      // Key and button events have the same layout, so one cast gives detail and state for both.
      const auto* k = reinterpret_cast<const xcb_key_press_event_t*>(e.get());
      batch.push_back({type, k->detail, kNoSymbol});
      states.push_back(k->state);
    }
    // Read once for the whole batch, so the keys in it must have been sent under the present
    // mapping. If a keycode were bound anew before drain ran, its earlier presses would get the
    // new keysym.
    const KeyboardMap map = keyboard_map();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      Seen& s = batch[i];
      if (s.type != XCB_KEY_PRESS && s.type != XCB_KEY_RELEASE) continue;
      // The state tells which modifiers were down just before the event: pressing Shift does not
      // carry the Shift bit, releasing it does.
      const bool shift = (states[i] & XCB_MOD_MASK_SHIFT) != 0;
      s.keysym = map.keysym(s.detail, shift ? 1 : 0);
      // A key without a shifted symbol, such as a modifier, falls back to its plain one.
      if (s.keysym == kNoSymbol) s.keysym = map.keysym(s.detail, 0);
    }
    // Appended, so what the hook drains during one long text and what the final drain finds stay
    // together in order.
    seen_.insert(seen_.end(), batch.begin(), batch.end());
  }

  // Empties the record as well, so the next call returns just what came after this one.
  std::vector<Seen> take() {
    drain();
    return std::exchange(seen_, {});
  }

  // The keysyms of the key presses that arrived, in order.
  std::vector<Keysym> typed() {
    std::vector<Keysym> out;
    // This uses up the record: releases and button events taken along with the presses are lost.
    for (const Seen& s : take()) {
      if (s.type == XCB_KEY_PRESS) out.push_back(s.keysym);
    }
    return out;
  }

  std::pair<int, int> pointer() {
    auto r = reply(connection_.get(), xcb_query_pointer_reply,
                   xcb_query_pointer(connection_.get(), connection_.root()));
    // No position on the screen is negative, so a failed query cannot match an expected one.
    if (!r) return {-1, -1};
    return {(*r)->root_x, (*r)->root_y};
  }

  // A flat list with the same number of keysyms for each keycode, lowest keycode first. Comparing
  // it before and after shows whether a binding was left behind. The count includes both ends:
  // keycodes 8 to 255 would be 248.
  std::vector<Keysym> whole_mapping() {
    const xcb_setup_t* setup = xcb_get_setup(connection_.get());
    auto r = reply(connection_.get(), xcb_get_keyboard_mapping_reply,
                   xcb_get_keyboard_mapping(connection_.get(), setup->min_keycode,
                                            setup->max_keycode - setup->min_keycode + 1));
    if (!r) return {};
    const xcb_keysym_t* k = xcb_get_keyboard_mapping_keysyms(r->get());
    return {k, k + xcb_get_keyboard_mapping_keysyms_length(r->get())};
  }

  KeyboardMap keyboard_map() {
    const xcb_setup_t* setup = xcb_get_setup(connection_.get());
    auto r = reply(connection_.get(), xcb_get_keyboard_mapping_reply,
                   xcb_get_keyboard_mapping(connection_.get(), setup->min_keycode,
                                            setup->max_keycode - setup->min_keycode + 1));
    // A failed query gives a map of width 0, which has no spare keycodes and no plain ones.
    if (!r) return KeyboardMap(8, 0, {});
    return KeyboardMap(setup->min_keycode, (*r)->keysyms_per_keycode, whole_mapping());
  }

 private:
  // The reply is ignored on purpose: on a lost connection the recorder just finds no events.
  void round_trip() {
    (void)reply(connection_.get(), xcb_get_input_focus_reply,
                xcb_get_input_focus(connection_.get()));
  }

  X11Connection connection_;
  xcb_window_t window_ = 0;
  std::vector<Seen> seen_;
};

// Two displays side by side on one 1280 × 480 screen, as the listing of a two-monitor
// desktop fills the input table.
std::shared_ptr<platform::InputGeometryTable> two_displays() {
  auto table = std::make_shared<platform::InputGeometryTable>();
  // The rectangles hold edges, so the displays share x = 640, which belongs to the right one.
  table->replace({{0, DesktopRect{0, 0, 640, 480}}, {256, DesktopRect{640, 0, 1280, 480}}});
  return table;
}

class X11Input : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion in SetUp keeps the test body from running, so the bodies can
    // use the three members unchecked.
    if (!testing::xvfb_installed()) GTEST_SKIP() << testing::kNoXvfb;
    auto server = testing::start_for_test(testing::XvfbOptions{1280, 480, {}});
    ASSERT_TRUE(server) << "the private Xvfb did not start";
    server_.emplace(std::move(*server));
    // Created before the injector, whose hook calls into it.
    recorder_ = std::make_unique<Recorder>(*server_);
    injector_ = std::make_unique<X11InputInjector>(
        X11Connection::open(server_->display()), two_displays(),
        X11InputOptions{[this] { recorder_->drain(); }});
  }

  // Waiting here is what lets a test read the recorder on the next line. A failed wait leaves this
  // helper, not the test.
  void inject(const platform::InjectorEvent& e) {
    injector_->inject(e);
    ASSERT_TRUE(injector_->wait_until_handled());
  }

  // Members are destroyed in reverse order: first the injector, whose hook uses the recorder, then
  // the recorder, and the server last.
  std::optional<testing::Xvfb> server_;
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<X11InputInjector> injector_;
};

TEST_F(X11Input, MoveToLandsOnTheTargetDisplaysPixel) {
  struct Case {
    std::optional<std::uint32_t> display;  // set_target_display first
    double x, y;
    std::pair<int, int> root;
  };
  // The target is the display's origin plus the fraction of its size, kept inside: 640 + 0.25 ×
  // 640 = 800, and 1 gives 1279 instead of 1280. NaN counts as 0 and infinities end at the nearer
  // edge. The rows depend on their order, since an unknown id leaves the earlier target in place.
  const Case cases[] = {
      {std::nullopt, 0.5, 0.5, {320, 240}},  // the table's first display
      {256, 0.5, 0.5, {960, 240}},
      {256, 0, 0, {640, 0}},
      {256, 1, 1, {1279, 479}},
      {0x9999, 0.25, 0, {800, 0}},  // unknown display: still the right one
      {0, 1, 0.5, {639, 240}},
      {0, kNaN, kNaN, {0, 0}},
      {256, -INFINITY, INFINITY, {640, 479}},
  };
  for (const Case& c : cases) {
    if (c.display) injector_->set_target_display(proto::DisplayInfo{.id = *c.display});
    inject(input::MoveTo{c.x, c.y});
    EXPECT_EQ(recorder_->pointer(), c.root) << c.x << "," << c.y;
  }
}

TEST_F(X11Input, MoveByIsRelativeAndRounded) {
  inject(input::MoveTo{0.5, 0.5});  // (320, 240)
  inject(input::MoveBy{10.4, -20.5});
  // 10.4 rounds to 10 and −20.5 to −21, away from zero: 320 + 10 = 330 and 240 − 21 = 219.
  EXPECT_EQ(recorder_->pointer(), (std::pair{330, 219}));
  inject(input::MoveBy{kNaN, 1e300});  // the pointer stops at the screen's edge
  // NaN moves nothing, so x stays 330, while the huge step ends on the last row, 479.
  EXPECT_EQ(recorder_->pointer(), (std::pair{330, 479}));
}

TEST_F(X11Input, ButtonsAndWheel) {
  inject(input::MoveTo{0.5, 0.5});
  recorder_->take();
  inject(input::Button{0, true});
  inject(input::Button{0, false});
  inject(input::Button{1, true});
  inject(input::Button{1, false});
  inject(input::Button{7, true});
  inject(input::Button{7, false});
  inject(input::Scroll{0, 50, 0});    // 120 units: one notch up
  inject(input::Scroll{0, -100, 0});  // two down
  inject(input::Scroll{-50, 0, 0});   // right
  inject(input::Scroll{50, 0, 0});    // left
  inject(input::Scroll{0, 20, 0});    // 48 units: no notch yet
  // X numbers the buttons differently: 0 arrives as 1, 1 as 3 and 7 as 2, the middle one. The
  // wheel is clicks of buttons 4 up, 5 down, 6 left and 7 right.
  const auto press = [](std::uint8_t b) { return Seen{XCB_BUTTON_PRESS, b, kNoSymbol}; };
  const auto release = [](std::uint8_t b) { return Seen{XCB_BUTTON_RELEASE, b, kNoSymbol}; };
  EXPECT_EQ(recorder_->take(),
            (std::vector<Seen>{press(1), release(1), press(3), release(3), press(2), release(2),
                               press(4), release(4), press(5), release(5), press(5), release(5),
                               press(7), release(7), press(6), release(6)}));
}

TEST_F(X11Input, RunawayScrollIsBounded) {
  inject(input::MoveTo{0.5, 0.5});
  recorder_->take();
  inject(input::Scroll{kNaN, 1e300, 0});
  inject(input::Scroll{INFINITY, -INFINITY, 0});
  const std::vector<Seen> seen = recorder_->take();
  // One click is a press and a release, hence twice the limit. That is the share of the vertical
  // 1e300 alone: NaN and both infinities scroll nothing, or other buttons or more events would
  // show up.
  EXPECT_EQ(seen.size(), 2 * platform::kMaxWheelClicksPerEvent);
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const Seen& s) { return s.detail == 4; }));
}

TEST_F(X11Input, KeysReachTheFocusThroughTheEvdevKeymap) {
  struct Case {
    std::uint16_t usage;
    Keysym keysym;
  };
  // Pairs of HID usage and expected keysym. Usage 0x04 becomes evdev code 30, then keycode 38,
  // which the keymap reads as 0x61, the letter a.
  const Case cases[] = {
      {0x04, 0x61},   {0x1D, 0x7A},   {0x1E, 0x31},   {0x27, 0x30},   {0x28, 0xFF0D},
      {0x29, 0xFF1B}, {0x2A, 0xFF08}, {0x2B, 0xFF09}, {0x2C, 0x20},   {0x38, 0x2F},
      {0x3A, 0xFFBE}, {0x45, 0xFFC9}, {0x49, 0xFF63}, {0x4C, 0xFFFF}, {0x4F, 0xFF53},
      {0x52, 0xFF52}, {0x58, 0xFF8D}, {0x62, 0xFF9E}, {0xE0, 0xFFE3}, {0xE1, 0xFFE1},
      {0xE2, 0xFFE9}, {0xE4, 0xFFE4}, {0xE5, 0xFFE2},
  };
  for (const Case& c : cases) {
    inject(input::Key{c.usage, true});
    inject(input::Key{c.usage, false});
    const std::vector<Seen> seen = recorder_->take();
    // An assertion, because the lines below index both events.
    ASSERT_EQ(seen.size(), 2u) << std::hex << c.usage;
    EXPECT_EQ(seen[0].type, XCB_KEY_PRESS);
    EXPECT_EQ(seen[1].type, XCB_KEY_RELEASE);
    EXPECT_EQ(seen[0].detail, *platform::evdev_code(c.usage) + 8);
    // Modifier keys read as the modifier whatever the state their own press set.
    EXPECT_EQ(seen[0].keysym, c.keysym) << std::hex << c.usage;
  }
}

TEST_F(X11Input, ShiftedKeyAndUnmappedKeys) {
  inject(input::Key{0xE1, true});
  inject(input::Key{0x04, true});
  inject(input::Key{0x04, false});
  inject(input::Key{0xE1, false});
  // Both A events carry the Shift bit, so they read as the capital letter.
  EXPECT_EQ(recorder_->take(), (std::vector<Seen>{{XCB_KEY_PRESS, kShiftL, kShiftLKeysym},
                                                  {XCB_KEY_PRESS, kA, 'A'},
                                                  {XCB_KEY_RELEASE, kA, 'A'},
                                                  {XCB_KEY_RELEASE, kShiftL, kShiftLKeysym}}));
  for (std::uint16_t usage : {0x00, 0x03, 0x48, 0x66, 0xE8, 0xFFFF}) {
    inject(input::Key{usage, true});
  }
  // A release is sent for keys remembered as held, so an empty record shows that the unmapped ones
  // were not remembered either.
  inject(input::ReleaseAll{});
  EXPECT_TRUE(recorder_->take().empty()) << "unmapped keys are dropped and never pressed";
}

TEST_F(X11Input, ReleaseAllLetsGoOfButtonsThenKeysModifiersLast) {
  inject(input::MoveTo{0.5, 0.5});
  inject(input::Key{0xE1, true});  // Left Shift
  inject(input::Key{0x04, true});  // A
  inject(input::Button{1, true});
  inject(input::Button{0, true});
  recorder_->take();
  // The direct call does not go through the fixture's inject, so it needs a wait of its own.
  injector_->release_all();
  ASSERT_TRUE(injector_->wait_until_handled());
  // The order is not that of pressing: X button 1 comes before 3 although 3 went down first, and A
  // comes before Shift, so its release still reads as a capital.
  EXPECT_EQ(recorder_->take(), (std::vector<Seen>{{XCB_BUTTON_RELEASE, 1, kNoSymbol},
                                                  {XCB_BUTTON_RELEASE, 3, kNoSymbol},
                                                  {XCB_KEY_RELEASE, kA, 'A'},
                                                  {XCB_KEY_RELEASE, kShiftL, kShiftLKeysym}}));
  inject(input::ReleaseAll{});
  EXPECT_TRUE(recorder_->take().empty()) << "both sets are empty after a release";
}

TEST_F(X11Input, TypesAnyTextAndRestoresTheKeymap) {
  const std::vector<Keysym> before = recorder_->whole_mapping();
  ASSERT_FALSE(recorder_->keyboard_map().spare_keycodes().empty())
      << "Xvfb's keymap has no spare keycode";
  struct Case {
    std::string utf8;
    std::vector<Keysym> keysyms;
  };
  // The first two texts are on the keymap; the accented, Japanese and emoji characters need a
  // spare keycode bound for a moment. CR LF is typed as one Return, and the invalid byte 0xFF as
  // U+FFFD.
  const Case cases[] = {
      {"hello world", keysyms_of(U"hello world")},
      {"Hello, World! ~{}", keysyms_of(U"Hello, World! ~{}")},
      {"h\xC3\xA9llo", keysyms_of(U"h\u00E9llo")},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", keysyms_of(U"\u65E5\u672C\u8A9E")},
      {"\xF0\x9F\x98\x80!", {0x0101F600, '!'}},
      {"a\r\nb\tc", {'a', 0xFF0D, 'b', 0xFF09, 'c'}},
      {"x\xFFy", {'x', 0x0100FFFD, 'y'}},
  };
  for (const Case& c : cases) {
    inject(input::Text{c.utf8});
    EXPECT_EQ(recorder_->typed(), c.keysyms) << c.utf8;
    // Checked after each text, so a binding left by one case is not blamed on a later one.
    EXPECT_EQ(recorder_->whole_mapping(), before) << "after " << c.utf8;
  }
}

// More distinct characters than spare keycodes: the spares are bound batch after batch.
TEST_F(X11Input, TypesMoreCharactersThanThereAreSpareKeycodes) {
  const std::vector<Keysym> before = recorder_->whole_mapping();
  const std::size_t spares = recorder_->keyboard_map().spare_keycodes().size();
  std::u32string text;
  // With 10 spares this makes 25 characters, too many for two rounds of binding, so spares are
  // reused at least twice.
  for (std::size_t i = 0; i < 2 * spares + 5; ++i) text.push_back(static_cast<char32_t>(0x4E00 + i));
  text += U"\u4E00z\u4E01";  // repeats after the rebinding
  inject(input::Text{proto::encode_utf8(text)});
  // Holds only if the hook ran before a spare was bound to its next character; otherwise the
  // earlier presses would read as later characters.
  EXPECT_EQ(recorder_->typed(), keysyms_of(text));
  EXPECT_EQ(recorder_->whole_mapping(), before);
}

// With Shift held by the client a plain key would type its shifted meaning; the text still
// types itself.
TEST_F(X11Input, TextIsTypedAsWrittenWhileShiftIsHeld) {
  inject(input::Key{0xE1, true});
  // Removes the Shift press itself, which typed would list in front of the text.
  recorder_->take();
  inject(input::Text{"ab1"});
  // The recorder applies the Shift state, so keys sent with Shift down would read as A, B and an
  // exclamation mark.
  EXPECT_EQ(recorder_->typed(), keysyms_of(U"ab1"));
  inject(input::Key{0xE1, false});
}

// A keymap without a spare keycode: what the map has is still typed, the rest is left out
// and the reason logged once; nothing of the map is changed.
TEST_F(X11Input, WithoutASpareKeycodeOnlyWhatTheMapHasIsTyped) {
  const X11Connection other = server_->connect();
  for (Keycode k : recorder_->keyboard_map().spare_keycodes()) {
    const xcb_keysym_t taken[] = {0x1008FF01, 0x1008FF01};  // any keysym will do
    xcb_change_keyboard_mapping(other.get(), 1, k, 2, taken);
  }
  // The bindings come from a second client, so the server must have handled them before the
  // injector looks at the map.
  ASSERT_TRUE(reply(other.get(), xcb_get_input_focus_reply, xcb_get_input_focus(other.get())));
  ASSERT_TRUE(recorder_->keyboard_map().spare_keycodes().empty());
  const std::vector<Keysym> before = recorder_->whole_mapping();
  testing::LogCapture log;
  // The literal is split because b is a hex digit and would otherwise become part of the escape
  // before it.
  inject(input::Text{"a\xC3\xA9" "b"});
  inject(input::Text{"\xE6\x97\xA5"});
  EXPECT_EQ(recorder_->typed(), keysyms_of(U"ab"));
  EXPECT_EQ(recorder_->whole_mapping(), before);
  const std::string text = log.text();
  const std::string line =
      "input: the keyboard map has no spare keycode; characters it lacks are not typed";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  // First and last occurrence are the same, so two texts with missing characters logged the reason
  // once.
  EXPECT_EQ(text.find(line), text.rfind(line)) << text;
}

TEST_F(X11Input, AMegabyteOfTextTypesOnlyTheFirstCharacters) {
  std::string text;
  while (text.size() < (1u << 20)) text += "ab\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80 ";
  testing::LogCapture log;
  inject(input::Text{text});
  const std::vector<Keysym> typed = recorder_->typed();
  EXPECT_EQ(typed.size(), kMaxTypedCharacters);
  EXPECT_EQ(std::vector<Keysym>(typed.begin(), typed.begin() + 6),
            (std::vector<Keysym>{'a', 'b', 0xE9, 0x010065E5, 0x0101F600, ' '}));
  // The repeated piece has 12 bytes and 6 characters. It takes 87382 pieces to reach 1048576
  // bytes, and 87382 × 6 = 524292.
  EXPECT_TRUE(log.contains("input: a text of 524292 characters was cut to its first 4096"));
}

TEST(X11InputFaults, AGoneServerDropsEventsAndLogsOnce) {
  PELLUX_START_XVFB(server);
  testing::LogCapture log;
  X11InputInjector injector(X11Connection::open(server->display()), two_displays());
  // Sent while the server still runs, so the injector may be holding a key when the connection
  // goes.
  injector.inject(input::Key{0x04, true});
  server->kill_now();
  const platform::InjectorEvent events[] = {
      input::MoveTo{0.5, 0.5}, input::MoveBy{1, 1},   input::Button{0, true},
      input::Scroll{0, 500, 0}, input::Key{0x05, true}, input::Text{"h\xC3\xA9llo"},
      input::Magnify{2},        input::ReleaseAll{},
  };
  // Several rounds of different events, so a message repeated per event or per kind of event would
  // be found.
  for (int round = 0; round < 3; ++round) {
    for (const auto& e : events) injector.inject(e);
  }
  injector.release_all();
  const std::string text = log.text();
  const std::string line = "input: the X connection was lost; input events are dropped";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line)) << "logged more than once:\n" << text;
}

TEST(X11InputFaults, NoDisplayOrNoXtestDropsEventsAndLogsOnce) {
  PELLUX_START_XVFB(server, testing::XvfbOptions{640, 480, {"XTEST"}});
  testing::LogCapture log;
  // The factory returns an injector even when it cannot work; the reason goes to the log and the
  // calls below must do nothing.
  auto without_xtest = make_x11_input_injector(two_displays(), server->display());
  // A unix socket path that no server has: the connection fails at once.
  auto without_display = make_x11_input_injector(nullptr, "unix:/nonexistent/pellux-x11");
  for (int i = 0; i < 3; ++i) {
    for (auto* injector : {without_xtest.get(), without_display.get()}) {
      injector->set_target_display(proto::DisplayInfo{.id = 256});
      injector->inject(input::MoveTo{0.5, 0.5});
      injector->inject(input::Text{"x"});
      injector->release_all();
    }
  }
  const std::string text = log.text();
  const std::string no_xtest =
      "input: the X server on " + server->display() + " has no XTEST extension; input events are dropped";
  EXPECT_NE(text.find(no_xtest), std::string::npos) << text;
  EXPECT_EQ(text.find(no_xtest), text.rfind(no_xtest)) << text;
  const auto display_line = text.find("input: X display unix:/nonexistent/pellux-x11 not available");
  EXPECT_NE(display_line, std::string::npos) << text;
  // This injector was made second, so its line comes after the XTEST one. The first match from
  // there on being the last in the log shows that nothing was logged again later.
  EXPECT_EQ(text.find("input events are dropped", display_line),
            text.rfind("input events are dropped")) << text;
}

}  // namespace
}  // namespace pellux::host::linux_x11
