#include "linux/x11_input_keymap.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pellux::host::linux_x11 {
namespace {

TEST(X11InputKeymap, KeysymOfACharacter) {
  struct Case {
    char32_t c;
    std::optional<Keysym> keysym;
  };
  const Case cases[] = {
      {U'a', 0x61},          {U' ', 0x20},       {U'~', 0x7E},
      {U'\u00A0', 0xA0},     {U'\u00E9', 0xE9},  {U'\u00FF', 0xFF},
      {U'\u0100', 0x01000100},                   // the first character past Latin-1
      {U'\u65E5', 0x010065E5},                   // 日
      {U'\U0001F600', 0x0101F600},               // an emoji
      {U'\uFFFD', 0x0100FFFD},                   // what ill-formed UTF-8 becomes
      {U'\n', 0xFF0D},       {U'\r', 0xFF0D},    {U'\t', 0xFF09},
      {U'\0', std::nullopt}, {U'\x1B', std::nullopt}, {U'\x7F', std::nullopt},
      {U'\u0085', std::nullopt},                  // C1 controls have no key either
  };
  for (const Case& c : cases) EXPECT_EQ(keysym_for(c.c), c.keysym) << std::hex << +c.c;
}

TEST(X11InputKeymap, TextKeysymsTypeCrLfAsOneReturn) {
  EXPECT_EQ(text_keysyms(U"a\r\nb\n\nc\r\rd\x07"),
            (std::vector<Keysym>{0x61, 0xFF0D, 0x62, 0xFF0D, 0xFF0D, 0x63, 0xFF0D, 0xFF0D, 0x64}));
  EXPECT_EQ(text_keysyms(U"\n"), (std::vector<Keysym>{0xFF0D}));
  EXPECT_TRUE(text_keysyms(U"").empty());
}

// A recorded shape of a core mapping: keycodes 8..13, three columns each.
TEST(X11InputKeymap, PlainKeycodesAndSpares) {
  const KeyboardMap map(8, 3,
                        {
                            0, 0, 0,             // 8: spare
                            0x61, 0x41, 0,       // 9: a A
                            0x41, 0, 0,          // 10: A without Shift (a second layout)
                            0, 0x62, 0,          // 11: b only with Shift: not spare, not plain
                            0x61, 0, 0,          // 12: a again; 9 is the lower one
                            0, 0, 0,             // 13: spare
                        });
  EXPECT_EQ(map.plain_keycode(0x61), Keycode{9});
  EXPECT_EQ(map.plain_keycode(0x41), Keycode{10});
  EXPECT_EQ(map.plain_keycode(0x62), std::nullopt);
  EXPECT_EQ(map.plain_keycode(kNoSymbol), std::nullopt);
  EXPECT_EQ(map.spare_keycodes(), (std::vector<Keycode>{8, 13}));
  EXPECT_EQ(map.keysym(9, 1), 0x41u);
  EXPECT_EQ(map.keysym(9, 3), kNoSymbol);
  EXPECT_EQ(map.keysym(7, 0), kNoSymbol);
  EXPECT_EQ(map.keysym(14, 0), kNoSymbol);

  const KeyboardMap empty(8, 0, {1, 2, 3});
  EXPECT_TRUE(empty.spare_keycodes().empty());
  EXPECT_EQ(empty.plain_keycode(1), std::nullopt);
}

}  // namespace
}  // namespace pellux::host::linux_x11
