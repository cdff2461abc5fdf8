#include "input_script.h"

#include <gtest/gtest.h>


namespace pellux::client {
namespace {

using namespace proto::input;
using namespace std::chrono_literals;

ScriptStep ev(proto::InputEvent e) { return ScriptStep(std::in_place_type<proto::InputEvent>, std::move(e)); }

TEST(InputScript, LinesBecomeTheEventsAHostInjects) {
  struct Case {
    const char* line;
    std::vector<ScriptStep> steps;
  };
  const Case cases[] = {
      {"move 0.25 0.75", {ev(MoveTo{0.25, 0.75})}},
      {"  move 0 1  ", {ev(MoveTo{0, 1})}},
      {"moveby -12 3.5", {ev(MoveBy{-12, 3.5})}},
      {"click", {ev(Button{0, true}), ev(Button{0, false})}},
      {"click right", {ev(Button{1, true}), ev(Button{1, false})}},
      {"down middle", {ev(Button{2, true})}},
      {"up 7", {ev(Button{7, false})}},
      {"scroll 0 -50", {ev(Scroll{0, -50, 0})}},
      {"key 0x04", {ev(Key{4, true}), ev(Key{4, false})}},
      {"keydown 224", {ev(Key{224, true})}},
      {"keyup 0xE0", {ev(Key{0xE0, false})}},
      // The text is the rest of the line after one separator, inner and trailing spaces kept.
      {"type hello, world ", {ev(Text{"hello, world "})}},
      {"type  x", {ev(Text{" x"})}},
      {"type héllo\r", {ev(Text{"héllo"})}},
      {"release", {ev(ReleaseAll{})}},
      {"sleep 250", {ScriptSleep{250ms}}},
      {"sleep 0", {ScriptSleep{0ms}}},
      // The wire form, as a host reads it.
      {R"({"moveTo":{"x":10,"y":20.5}})", {ev(MoveTo{10, 20.5})}},
      {R"({"button":{"_0":1,"down":true}})", {ev(Button{1, true})}},
      {R"("releaseAll")", {ev(ReleaseAll{})}},
      {R"({"magnify":{"_0":1.5}})", {ev(Magnify{1.5})}},
      {"", {}},
      {"   \t", {}},
      {"# a comment", {}},
      {"\r", {}},
  };
  for (const auto& c : cases) {
    auto steps = parse_script_line(c.line);
    ASSERT_TRUE(steps.has_value()) << c.line << ": " << steps.error();
    EXPECT_EQ(*steps, c.steps) << c.line;
  }
}

TEST(InputScript, RefusesLinesWithTheirFault) {
  struct Case {
    const char* line;
    const char* error;
  };
  const Case cases[] = {
      {"jump 1 2", "unknown command `jump` (move, moveby, click, down, up, scroll, key, keydown, "
                   "keyup, type, release, sleep, or a JSON InputEvent)"},
      {"Move 0 0", "unknown command `Move` (move, moveby, click, down, up, scroll, key, keydown, "
                   "keyup, type, release, sleep, or a JSON InputEvent)"},
      // Pixels where fractions belong would all land in the bottom right corner.
      {"move 500 300", "move takes X and Y from 0 to 1"},
      {"move 0.5", "move takes X and Y from 0 to 1"},
      {"move 0.5 nan", "move takes X and Y from 0 to 1"},
      {"moveby 1", "moveby takes DX and DY in pixels"},
      {"moveby 1 2 3", "moveby takes DX and DY in pixels"},
      {"scroll x 1", "scroll takes DX and DY"},
      {"down", "down takes BUTTON: left, right, middle or a number from 0 to 255"},
      {"click 256", "click takes an optional BUTTON: left, right, middle or a number from 0 to 255"},
      {"key 0x10000", "key takes a USB HID usage from 0 to 65535 (decimal or 0x hex)"},
      {"key", "key takes a USB HID usage from 0 to 65535 (decimal or 0x hex)"},
      {"keydown a", "keydown takes a USB HID usage from 0 to 65535 (decimal or 0x hex)"},
      {"type", "type takes TEXT"},
      {"release now", "release takes nothing"},
      {"sleep -1", "sleep takes MS, a whole number of milliseconds up to 600000"},
      {"sleep 600001", "sleep takes MS, a whole number of milliseconds up to 600000"},
      {"sleep 1.5", "sleep takes MS, a whole number of milliseconds up to 600000"},
      {R"({"wheel":{}})", "unknown variant `wheel`, expected one of `moveTo`, `moveBy`, `button`, "
                          "`scroll`, `key`, `text`, `magnify`, `releaseAll`"},
  };
  for (const auto& c : cases) {
    auto steps = parse_script_line(c.line);
    ASSERT_FALSE(steps.has_value()) << c.line;
    EXPECT_EQ(steps.error(), c.error) << c.line;
  }
}

}  // namespace
}  // namespace pellux::client
