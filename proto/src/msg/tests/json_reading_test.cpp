// The JSON text rules shared by every record: syntax errors, strings, numbers and the
// nesting bound. Driven through small records so each case is a whole payload.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "msg/codec.h"

namespace pellux::proto {
namespace {

struct ErrorCase {
  std::string json;
  std::string error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.json; }

class ClipboardSyntaxTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ClipboardSyntaxTest, FailsWithText) {
  auto r = parse<ClipboardMessage>(GetParam().json);
  ASSERT_FALSE(r) << "parsed: " << r->text;
  EXPECT_EQ(r.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, ClipboardSyntaxTest,
    ::testing::Values(
        ErrorCase{"", "EOF while parsing a value"},
        ErrorCase{"   ", "EOF while parsing a value"},
        ErrorCase{"{\"text\":\"a\"} x", "trailing characters"},
        ErrorCase{"{\"text\":\"a\"}{}", "trailing characters"},
        ErrorCase{"{\"text\":\"a\"", "EOF while parsing an object"},
        ErrorCase{"{\"text\":\"a\",}", "trailing comma"},
        ErrorCase{"{\"text\" \"a\"}", "expected `:`"},
        ErrorCase{"{\"text\":\"a\" \"b\":1}", "expected `,` or `}`"},
        ErrorCase{"{text:\"a\"}", "key must be a string"},
        ErrorCase{"{\"text\":", "EOF while parsing a value"},
        ErrorCase{"{\"text\":\"a", "EOF while parsing a string"},
        ErrorCase{"{\"text\":\"a\\q\"}", "invalid escape"},
        ErrorCase{"{\"text\":\"\\u12g4\"}", "invalid escape"},
        ErrorCase{"{\"text\":\"\\ud83d\"}", "lone leading surrogate in hex escape"},
        ErrorCase{"{\"text\":\"\\ud83d\\u0041\"}", "lone leading surrogate in hex escape"},
        ErrorCase{"{\"text\":\"\\ude00\"}", "invalid unicode code point"},
        ErrorCase{"{\"text\":\"a\nb\"}",
                  "control character (\\u0000-\\u001F) found while parsing a string"},
        ErrorCase{"{\"text\":\"\xC3\x28\"}", "invalid unicode code point"},
        ErrorCase{"{\"text\":\"\xC0\xAF\"}", "invalid unicode code point"},        // overlong
        ErrorCase{"{\"text\":\"\xED\xA0\x80\"}", "invalid unicode code point"},    // surrogate
        ErrorCase{"{\"text\":\"\xF4\x90\x80\x80\"}", "invalid unicode code point"},  // > U+10FFFF
        ErrorCase{"{\"text\":\"\xE2\x82\"}", "invalid unicode code point"},        // cut short
        ErrorCase{"{\"text\":tru}", "expected ident"},
        ErrorCase{"{\"text\":nul", "EOF while parsing a value"},
        ErrorCase{"{\"text\":'a'}", "expected value"},
        ErrorCase{"\xEF\xBB\xBF{\"text\":\"a\"}", "expected value"},  // no byte order mark
        ErrorCase{"{\"x\":[1,]}", "trailing comma"},
        ErrorCase{"{\"x\":[1 2]}", "expected `,` or `]`"},
        ErrorCase{"{\"x\":[1", "EOF while parsing a list"},
        ErrorCase{"{\"x\":01}", "invalid number"},
        ErrorCase{"{\"x\":1.}", "invalid number"},
        ErrorCase{"{\"x\":-}", "invalid number"},
        ErrorCase{"{\"x\":1e}", "invalid number"},
        ErrorCase{"{\"x\":.5}", "expected value"},
        ErrorCase{"{\"x\":+1}", "expected value"},
        ErrorCase{"{\"x\":1e999}", "number out of range"}));

TEST(JsonStringsTest, EscapesAndUtf8Decode) {
  auto r = parse<ClipboardMessage>(
      R"({"text":"q\"b\\s\/\b\f\n\r\t\u0000\u00e9\u20ac\ud83d\ude00 é€😀"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, std::string("q\"b\\s/\b\f\n\r\t") + std::string(1, '\0') +
                         "é€😀 é€😀");
}

TEST(JsonStringsTest, KeysWithEscapesMatchFields) {
  auto r = parse<ClipboardMessage>(R"({"t\u0065xt":"a"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "a");
}

TEST(JsonStringsTest, WhiteSpaceAroundTokensIsAllowed) {
  auto r = parse<ClipboardMessage>(" \t\r\n{ \"text\" :\n\"a\" } \n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text, "a");
}

struct NumberCase {
  std::string text;
  double value;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.text; }

class JsonNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(JsonNumberTest, ReadsAsDouble) {
  auto r = parse<ClientStats>("{\"fps\":" + GetParam().text + ",\"rttMs\":0}");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->fps, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Numbers, JsonNumberTest,
                         ::testing::Values(NumberCase{"60", 60.0}, NumberCase{"-0", 0.0},
                                           NumberCase{"0.5", 0.5}, NumberCase{"-12.25", -12.25},
                                           NumberCase{"1E3", 1000.0}, NumberCase{"2.5e-3", 0.0025},
                                           NumberCase{"1e+2", 100.0},
                                           NumberCase{"18446744073709551616", 18446744073709551616.0},
                                           NumberCase{"-9223372036854775809", -9223372036854775809.0},
                                           NumberCase{"1e-400", 0.0},
                                           NumberCase{"0." + std::string(400, '0') + "1", 0.0}));

// Unknown keys are skipped, but their nesting still counts towards the bound.
std::string nested_unknown(std::size_t arrays) {
  return "{\"text\":\"a\",\"x\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

TEST(JsonDepthTest, NestingUpToTheBoundParses) {
  auto r = parse<ClipboardMessage>(nested_unknown(kMaxJsonDepth - 1));
  EXPECT_TRUE(r) << r.error();
}

TEST(JsonDepthTest, NestingBeyondTheBoundFails) {
  auto r = parse<ClipboardMessage>(nested_unknown(kMaxJsonDepth));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded");
}

TEST(JsonDepthTest, HostileNestingFailsWithoutExhaustingTheStack) {
  std::string deep = "{\"x\":" + std::string(1'000'000, '[');
  EXPECT_EQ(parse<ClipboardMessage>(deep).error(), "recursion limit exceeded");
  std::string objects;
  for (int i = 0; i < 200'000; ++i) objects += "{\"children\":[";
  EXPECT_EQ(parse<UiNode>(objects).error(), "recursion limit exceeded");
}

TEST(JsonDepthTest, DepthIsReleasedWhenContainersClose) {
  // Many sibling containers, each shallow: the bound is on depth, not on count.
  std::string json = "{\"text\":\"a\",\"x\":[";
  for (int i = 0; i < 1000; ++i) json += (i ? ",[[]]" : "[[]]");
  json += "]}";
  EXPECT_TRUE(parse<ClipboardMessage>(json));
}

}  // namespace
}  // namespace pellux::proto
