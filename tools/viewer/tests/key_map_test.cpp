// The viewer's key table against the host's own injector table: every key the host can
// press is reachable from the keyboard, and nothing the host would drop is sent.
#include <gtest/gtest.h>

#include <SDL2/SDL_scancode.h>

#include <map>

#include "key_map.h"
#include "platform/input_keys.h"

namespace pellux::viewer {
namespace {

TEST(KeyMap, ReachesExactlyTheUsagesTheHostMaps) {
  std::map<std::uint16_t, int> produced;  // usage -> how many scan codes give it
  for (int sc = -1; sc <= SDL_NUM_SCANCODES; ++sc) {
    if (auto usage = hid_usage_of(sc)) ++produced[*usage];
  }
  const auto& table = host::platform::key_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto usage = static_cast<std::uint16_t>(host::platform::kFirstKeyUsage + i);
    if (table[i].mapped) {
      EXPECT_EQ(produced[usage], 1) << "usage 0x" << std::hex << usage;
    } else {
      EXPECT_EQ(produced.count(usage), 0u) << "usage 0x" << std::hex << usage << " is dropped by the host";
    }
  }
  for (const auto& [usage, count] : produced) {
    EXPECT_TRUE(host::platform::evdev_code(usage).has_value()) << "usage 0x" << std::hex << usage;
  }
}

TEST(KeyMap, NamedKeys) {
  struct Case {
    SDL_Scancode scancode;
    std::optional<std::uint16_t> usage;
  };
  const Case cases[] = {
      {SDL_SCANCODE_A, 0x04},        {SDL_SCANCODE_Z, 0x1D},          {SDL_SCANCODE_1, 0x1E},
      {SDL_SCANCODE_0, 0x27},        {SDL_SCANCODE_RETURN, 0x28},     {SDL_SCANCODE_ESCAPE, 0x29},
      {SDL_SCANCODE_BACKSPACE, 0x2A}, {SDL_SCANCODE_NONUSHASH, 0x32}, {SDL_SCANCODE_F12, 0x45},
      {SDL_SCANCODE_RIGHT, 0x4F},    {SDL_SCANCODE_KP_ENTER, 0x58},   {SDL_SCANCODE_NONUSBACKSLASH, 0x64},
      {SDL_SCANCODE_APPLICATION, 0x65}, {SDL_SCANCODE_F13, 0x68},     {SDL_SCANCODE_MUTE, 0x7F},
      {SDL_SCANCODE_INTERNATIONAL1, 0x87}, {SDL_SCANCODE_LANG1, 0x90},
      {SDL_SCANCODE_LCTRL, 0xE0},    {SDL_SCANCODE_RGUI, 0xE7},
      // Keys the host has no entry for.
      {SDL_SCANCODE_PAUSE, std::nullopt}, {SDL_SCANCODE_POWER, std::nullopt},
      {SDL_SCANCODE_KP_EQUALS, std::nullopt}, {SDL_SCANCODE_AC_BACK, std::nullopt},
      {SDL_SCANCODE_UNKNOWN, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hid_usage_of(c.scancode), c.usage) << "scan code " << static_cast<int>(c.scancode);
  }
}

}  // namespace
}  // namespace pellux::viewer
