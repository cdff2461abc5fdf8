#include "platform/tray_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace pellux::host::platform {
namespace {

TEST(Utf16Cut, CutsAtTheUnitLimitWithoutSplittingAPair) {
  const std::string face = "\xF0\x9F\x98\x80";  // U+1F600, two units
  const struct {
    std::string name;
    std::string text;
    std::size_t limit;
    std::u16string expected;
  } cases[] = {
      {"short text stays", "Host ID 1234", 127, u"Host ID 1234"},
      {"exactly at the limit", std::string(63, 'a'), 63, std::u16string(63, u'a')},
      {"one over", std::string(64, 'a'), 63, std::u16string(63, u'a')},
      {"pair that would end past the limit is left out", std::string(62, 'a') + face, 63,
       std::u16string(62, u'a')},
      {"pair that ends at the limit stays", std::string(61, 'a') + face, 63,
       std::u16string(61, u'a') + u"\U0001F600"},
      {"CJK counts one unit each", "\xE4\xB8\xBB\xE6\xA9\x9F", 1, u"\u4E3B"},
      {"ill-formed input is replaced, not dropped", "a\xFF", 5, u"a\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_cut(c.text, c.limit), c.expected) << c.name;
}

}  // namespace
}  // namespace pellux::host::platform
