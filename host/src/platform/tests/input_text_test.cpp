/*
 * Checks the path of typed text from UTF-8 to UTF-16 units and on to keyboard records, along with
 * the wait before an IME is reopened and the limit on the length of one text. The limit counts
 * characters while records and waits count units, so text outside the BMP tells the two apart.
 */
#include "platform/input_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace pellux::host::platform {
namespace {

using std::chrono::milliseconds;

// Ill-formed bytes become U+FFFD instead of failing the whole text, and an embedded zero does not
// end it.
TEST(InputText, Utf16Units) {
  struct Case {
    std::string utf8;
    std::u16string units;
  };
  const Case cases[] = {
      {"", u""},
      {"a", u"a"},
      {"h\xC3\xA9llo", u"h\u00E9llo"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},         // U+1F600, a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},          // U+10FFFF
      {"a\xFF" "b", u"a\uFFFD" u"b"},                 // ill-formed byte
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},        // an encoded surrogate is ill-formed
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16_units(c.utf8), c.units) << c.utf8;
}

// Each unit gives a 0x0004 record, then a 0x0006 one. The halves of a surrogate pair are sent as
// separate units, high half first.
TEST(InputText, TwoRecordsPerUnit) {
  EXPECT_TRUE(text_records(u"").empty());
  EXPECT_EQ(text_records(u"\u00E9\xD83D\xDE00"),
            (std::vector<KeyboardRecord>{{0x00E9, 0x0004},
                                         {0x00E9, 0x0006},
                                         {0xD83D, 0x0004},
                                         {0xD83D, 0x0006},
                                         {0xDE00, 0x0004},
                                         {0xDE00, 0x0006}}));
}

// The wait is 30 ms plus 1 ms per unit, up to 500 ms, which 470 units reach exactly.
TEST(InputText, ImeReopenWait) {
  EXPECT_EQ(ime_reopen_wait(0), milliseconds{30});
  EXPECT_EQ(ime_reopen_wait(1), milliseconds{31});
  EXPECT_EQ(ime_reopen_wait(470), milliseconds{500});
  EXPECT_EQ(ime_reopen_wait(471), milliseconds{500});
  EXPECT_EQ(ime_reopen_wait(1'000'000), milliseconds{500});
}

}  // namespace
}  // namespace pellux::host::platform

namespace pellux::host::platform {
namespace {

TEST(TypedUnits, AtMost4096CharactersWithoutSplittingOne) {
  // Starts as true, so the first call must clear it.
  bool cut = true;
  EXPECT_EQ(typed_units("ab\u00e9", cut), u"ab\u00e9");
  EXPECT_FALSE(cut);

  const std::string megabyte(1 << 20, 'x');
  EXPECT_EQ(typed_units(megabyte, cut), std::u16string(kMaxTypedCharacters, u'x'));
  EXPECT_TRUE(cut);

  // 4095 ASCII characters then one of two units: the 4096th character is kept whole.
  const std::string face = "\xF0\x9F\x98\x80";
  std::u16string units = typed_units(std::string(4095, 'a') + face + "z", cut);
  EXPECT_TRUE(cut);
  // 4095 letters and a surrogate pair make 4096 characters but 4097 units; the "z" is dropped.
  ASSERT_EQ(units.size(), 4097u);
  EXPECT_EQ(units.substr(4095), u"\U0001F600");

  // Exactly 4096 characters are not cut.
  typed_units(std::string(kMaxTypedCharacters, 'q'), cut);
  EXPECT_FALSE(cut);
}

}  // namespace
}  // namespace pellux::host::platform
