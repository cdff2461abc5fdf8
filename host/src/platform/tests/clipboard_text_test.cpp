#include "platform/clipboard_text.h"

#include <gtest/gtest.h>

#include <string>

namespace pellux::host::platform {
namespace {

TEST(ClipboardText, WellFormedTextPassesAndIllFormedIsReplaced) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"Grüße, 日本語, 😀", "Grüße, 日本語, 😀"},
      {"a\xE2\x82"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                                     // truncated sequence: one U+FFFD
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {std::string("line\0tail", 9), "line"},                    // ends at the first NUL
      {std::string("\0", 1), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clipboard_text_from_utf8(c.raw), c.expected);
}

TEST(ClipboardText, LimitCountsUtf16Units) {
  // "é" is one unit, "😀" two.
  EXPECT_EQ(clipboard_text_from_utf8("ééé", 2), "éé");
  EXPECT_EQ(clipboard_text_from_utf8("😀😀", 4), "😀😀");
  EXPECT_EQ(clipboard_text_from_utf8("😀😀", 3), "😀\xEF\xBF\xBD");  // the cut pair
  EXPECT_EQ(clipboard_text_from_utf8("a😀", 2), "a\xEF\xBF\xBD");
}

TEST(ClipboardText, LongTextIsCutAtTheDefaultLimitAcrossPieces) {
  // More than the limit, with multi-byte characters straddling every internal piece
  // boundary and an ill-formed sequence in the middle.
  std::string raw;
  while (raw.size() < 3 * kMaxClipboardTextUnits) raw += "ab€";
  // A truncated four-byte sequence across the end of the third 64 KiB piece.
  raw.insert(3 * 65536 - 1, "\xF0\x9F");
  const std::string text = clipboard_text_from_utf8(raw);
  std::size_t units = 0;
  std::size_t replacements = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (text.compare(i, 3, "\xEF\xBF\xBD") == 0) ++replacements;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  EXPECT_EQ(units, kMaxClipboardTextUnits);
  EXPECT_EQ(replacements, 1u);
  EXPECT_EQ(text.compare(0, 10, "ab€ab€"), 0);
}

TEST(ClipboardText, Latin1BothWays) {
  EXPECT_EQ(latin1_to_utf8("caf\xE9 \xFF\x7F"), "café ÿ\x7F");
  EXPECT_EQ(utf8_to_latin1("café ÿ"), "caf\xE9 \xFF");
  EXPECT_EQ(utf8_to_latin1("日本 €"), "?? ?");
  EXPECT_EQ(utf8_to_latin1("a\xE2\x82"), "a?");
}

}  // namespace
}  // namespace pellux::host::platform
