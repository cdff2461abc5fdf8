// InputEvent: the externally tagged union, read and written.
#include <gtest/gtest.h>

#include <vector>

#include "msg/codec.h"
#include "msg/tests/msg_test_util.h"

namespace pellux::proto {
namespace {

using testing::Bad;
using testing::expect_all_fail;
using testing::expect_all_parse;
using testing::Good;

constexpr std::string_view kExpectedTags =
    "expected one of `moveTo`, `moveBy`, `button`, `scroll`, `key`, `text`, `magnify`, "
    "`releaseAll`";

TEST(InputEventTest, ParsesEveryVariant) {
  expect_all_parse<InputEvent>(std::vector<Good<InputEvent>>{
      {R"({"moveTo":{"x":10,"y":20.5}})", input::MoveTo{10.0, 20.5}},
      {R"({"moveBy":{"dx":-3.5,"dy":4}})", input::MoveBy{-3.5, 4.0}},
      {R"({"button":{"_0":1,"down":true}})", input::Button{1, true}},
      {R"({"scroll":{"dx":0,"dy":-12.5,"phase":2}})", input::Scroll{0.0, -12.5, 2}},
      {R"({"key":{"hid":65535,"down":false}})", input::Key{65535, false}},
      {R"({"text":{"_0":"héllo \"x\""}})", input::Text{"héllo \"x\""}},
      {R"({"magnify":{"_0":-0.25}})", input::Magnify{-0.25}},
      {R"("releaseAll")", input::ReleaseAll{}},
      {R"({"releaseAll":null})", input::ReleaseAll{}},
      // Payloads may be positional too; unknown keys inside a payload are ignored.
      {R"({"moveTo":[10,20.5]})", input::MoveTo{10.0, 20.5}},
      {R"({"button":[3,false]})", input::Button{3, false}},
      {R"({"key":{"down":true,"hid":4,"extra":[1]}})", input::Key{4, true}},
      {R"( { "text" : [ "a" ] } )", input::Text{"a"}},
  });
}

TEST(InputEventTest, Fails) {
  const std::string wheel = "unknown variant `wheel`, " + std::string(kExpectedTags);
  expect_all_fail<InputEvent>(std::vector<Bad>{
      {R"({"wheel":{}})", wheel},
      {R"("wheel")", wheel},
      {R"({"MoveTo":{"x":1,"y":2}})",
       "unknown variant `MoveTo`, " + std::string(kExpectedTags)},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"moveTo":{"x":1,"y":2},"moveBy":{"dx":1,"dy":2}})",
       "invalid value: map, expected map with a single key"},
      {R"({"moveTo":{"x":1}})", "missing field `y`"},
      {R"({"moveTo":{"x":1,"y":2,"x":3}})", "duplicate field `x`"},
      {R"({"moveTo":{"x":"1","y":2}})", "invalid type: string \"1\", expected f64"},
      {R"({"moveTo":5})", "invalid type: integer `5`, expected struct variant InputEvent::moveTo"},
      {R"({"moveTo":null})", "invalid type: null, expected struct variant InputEvent::moveTo"},
      {R"({"button":{"_0":1.5,"down":true}})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"button":{"down":true}})", "missing field `_0`"},
      {R"({"key":{"hid":65536,"down":true}})", "invalid value: integer `65536`, expected u16"},
      {R"({"key":{"hid":-1,"down":true}})", "invalid value: integer `-1`, expected u16"},
      {R"({"scroll":{"dx":1,"dy":2,"phase":0.5}})",
       "invalid type: floating point `0.5`, expected i64"},
      {R"({"text":"a"})", "invalid type: string \"a\", expected struct variant InputEvent::text"},
      {R"({"magnify":[1,2]})",
       "invalid length 2, expected struct variant InputEvent::magnify with 1 element"},
      {R"({"releaseAll":{}})", "invalid type: map, expected unit variant"},
      {R"("moveTo")", "invalid type: unit variant, expected struct variant InputEvent::moveTo"},
      {R"(["releaseAll"])", "invalid type: sequence, expected enum InputEvent"},
      {R"(7)", "invalid type: integer `7`, expected enum InputEvent"},
      {R"("releaseAll" x)", "trailing characters"},
      {R"({"moveTo":{"x":1,"y":2})", "EOF while parsing an object"},
      {R"({"moveTo":{"x":1,"y":2}} })", "trailing characters"},
  });
}

TEST(InputEventTest, WritesEveryVariant) {
  const std::pair<InputEvent, std::string_view> cases[] = {
      {input::MoveTo{10, 20.5}, R"({"moveTo":{"x":10.0,"y":20.5}})"},
      {input::MoveBy{-1, 0.125}, R"({"moveBy":{"dx":-1.0,"dy":0.125}})"},
      {input::Button{2, true}, R"({"button":{"_0":2,"down":true}})"},
      {input::Scroll{0, -3, 1}, R"({"scroll":{"dx":0.0,"dy":-3.0,"phase":1}})"},
      {input::Key{40, false}, R"({"key":{"hid":40,"down":false}})"},
      {input::Text{"a\"b\n"}, R"({"text":{"_0":"a\"b\n"}})"},
      {input::Magnify{1.5}, R"({"magnify":{"_0":1.5}})"},
      {input::ReleaseAll{}, R"("releaseAll")"},
  };
  for (const auto& [event, json] : cases) {
    EXPECT_EQ(to_json(event), json);
    auto back = parse<InputEvent>(json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(*back == event) << json;
  }
}

}  // namespace
}  // namespace pellux::proto
