#include "platform/input_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace pellux::host::platform {
namespace {

using std::chrono::milliseconds;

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

TEST(InputText, ImeReopenWait) {
  EXPECT_EQ(ime_reopen_wait(0), milliseconds{30});
  EXPECT_EQ(ime_reopen_wait(1), milliseconds{31});
  EXPECT_EQ(ime_reopen_wait(470), milliseconds{500});
  EXPECT_EQ(ime_reopen_wait(471), milliseconds{500});
  EXPECT_EQ(ime_reopen_wait(1'000'000), milliseconds{500});
}

}  // namespace
}  // namespace pellux::host::platform
