/*
 * Checks the Base64 and hexadecimal converters in both directions, using fixed vectors, round
 * trips and lists of malformed text. The decoders return an optional, so comparing a result
 * directly with the expected bytes also fails on nullopt. Rejected input is checked for nullopt
 * alone, and each failure prints a reason or the input to identify the row. The tests share no
 * state.
 */
#include "common/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pellux::proto {
namespace {

TEST(Base64Test, Rfc4648Section10Vectors) {
  struct Case {
    std::string_view plain, encoded;
  };
  const Case cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(as_bytes(c.plain)), c.encoded) << c.plain;
    auto decoded = base64_decode(c.encoded);
    // Stops the test here on nullopt, since the next line dereferences the result.
    ASSERT_TRUE(decoded) << c.encoded;
    EXPECT_EQ(as_text(*decoded), c.plain);
  }
}

TEST(Base64Test, EveryByteValueAndLengthRoundTrips) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // Uses "+" and "/" (62 and 63) as well as every other symbol.
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
  // Lengths 0 to 7 cover every remainder modulo 3, so no, one and two padding characters all
  // occur; 7 bytes, for example, give 12 characters.
  for (std::size_t n = 0; n <= 7; ++n) {
    Bytes part(all.end() - static_cast<std::ptrdiff_t>(n), all.end());  // high bytes
    std::string text = base64_encode(part);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64_decode(text), part) << n;
  }
}

TEST(Base64Test, RejectsAnythingButCanonicalStandardBase64) {
  struct Case {
    std::string_view text;
    const char* why;
  };
  // In "Zh==" the h stands for 33, binary 100001, whose low four bits lie beyond the single
  // decoded byte and must be zero, as in "Zg==". In "Zm9=" the 9 stands for 61, binary 111101,
  // which leaves 01 over where "Zm8=" leaves 00. The NUL row passes its length because the view
  // would otherwise end at the NUL.
  const Case cases[] = {
      {"Zg", "padding missing"},
      {"Zg=", "padding short"},
      {"Zg===", "padding long"},
      {"Z===", "three padding characters"},
      {"====", "padding only"},
      {"Zm=v", "padding before the last character"},
      {"Zg==Zg==", "padding inside the text"},
      {"=Zm9", "padding first"},
      {"Zm9", "length not a multiple of 4"},
      {"Zm9*", "character outside the alphabet"},
      {"Zm-_", "URL-safe alphabet"},
      {"Zm9v\n", "trailing newline"},
      {"Zm 9v", "space"},
      {std::string_view("Zm\0v", 4), "NUL byte"},
      {"Zh==", "non-canonical trailing bits after one byte"},
      {"Zm9=", "non-canonical trailing bits after two bytes"},
      {"/w==/w==", "two padded groups"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(base64_decode(c.text).has_value()) << c.why;
  }
}

TEST(HexTest, EncodesLowerCaseAndDecodesEitherCase) {
  const Bytes bytes{0x00, 0x01, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xff};
  EXPECT_EQ(hex_lower(bytes), "00017f80abcdefff");
  EXPECT_EQ(hex_decode("00017f80abcdefff"), bytes);
  EXPECT_EQ(hex_decode("00017F80ABCDEFFF"), bytes);
  EXPECT_EQ(hex_decode("00017f80AbCdEfFf"), bytes);
  EXPECT_EQ(hex_lower({}), "");
  EXPECT_EQ(hex_decode(""), Bytes{});
}

TEST(HexTest, RejectsOddLengthAndNonHexCharacters) {
  // "0x12" has even length, so only its x can cause the rejection.
  for (std::string_view text : {"0", "abc", "0g", "g0", "0x12", " 0", "0 ", "-1", "zz",
                                "12\n", "０１"}) {
    EXPECT_FALSE(hex_decode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace pellux::proto
