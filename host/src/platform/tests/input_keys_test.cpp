#include "platform/input_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace pellux::host::platform {
namespace {

// The key table as the keyboard layer documents it, one "usage→scan" pair per key, "E0 "
// before the scan code of an extended key. Every usage not listed is unmapped.
constexpr const char* kDocumentedTable =
    "04→1E 05→30 06→2E 07→20 08→12 09→21 0A→22 0B→23 0C→17 0D→24 0E→25 0F→26 10→32 11→31 12→18 13→19 14→10 15→13 16→1F 17→14 18→16 19→2F 1A→11 1B→2D 1C→15 1D→2C 1E→02 1F→03 20→04 21→05 22→06 23→07 24→08 25→09 26→0A 27→0B 28→1C 29→01 2A→0E 2B→0F 2C→39 2D→0C 2E→0D 2F→1A 30→1B 31→2B 32→2B 33→27 34→28 35→29 36→33 37→34 38→35 39→3A 3A→3B 3B→3C 3C→3D 3D→3E 3E→3F 3F→40 40→41 41→42 42→43 43→44 44→57 45→58 46→E0 37 47→46 49→E0 52 4A→E0 47 4B→E0 49 4C→E0 53 4D→E0 4F 4E→E0 51 4F→E0 4D 50→E0 4B 51→E0 50 52→E0 48 53→45 54→E0 35 55→37 56→4A 57→4E 58→E0 1C 59→4F 5A→50 5B→51 5C→4B 5D→4C 5E→4D 5F→47 60→48 61→49 62→52 63→53 64→56 65→E0 5D 68→64 69→65 6A→66 6B→67 6C→68 6D→69 6E→6A 6F→6B 7F→E0 20 80→E0 30 81→E0 2E 87→73 89→7D 90→72 91→71 E0→1D E1→2A E2→38 E3→E0 5B E4→E0 1D E5→36 E6→E0 38 E7→E0 5C";

std::map<std::uint16_t, ScanCode> documented_table() {
  std::map<std::uint16_t, ScanCode> table;
  std::istringstream in(kDocumentedTable);
  std::string token;
  while (in >> token) {
    const auto arrow = token.find("→");
    const auto usage = static_cast<std::uint16_t>(std::stoi(token.substr(0, arrow), nullptr, 16));
    std::string scan = token.substr(arrow + std::string("→").size());
    bool extended = false;
    if (scan == "E0") {
      extended = true;
      in >> scan;
    }
    table[usage] = ScanCode{static_cast<std::uint8_t>(std::stoi(scan, nullptr, 16)), extended};
  }
  return table;
}

TEST(InputKeys, ScanCodesMatchTheDocumentedTableForEveryUsage) {
  const auto documented = documented_table();
  ASSERT_EQ(documented.size(), 120u);
  for (std::uint32_t usage = 0; usage <= 0xFFFF; ++usage) {
    const auto u = static_cast<std::uint16_t>(usage);
    const auto it = documented.find(u);
    const std::optional<ScanCode> got = scan_code(u);
    if (it == documented.end()) {
      EXPECT_FALSE(got) << std::hex << usage << " should be unmapped";
    } else {
      ASSERT_TRUE(got) << std::hex << usage << " should be mapped";
      EXPECT_EQ(*got, it->second) << std::hex << usage;
    }
  }
}

TEST(InputKeys, TableEdgesAndGaps) {
  struct Case {
    std::uint16_t usage;
    std::optional<ScanCode> scan;
    std::optional<std::uint16_t> evdev;
  };
  const Case cases[] = {
      {0x00, std::nullopt, std::nullopt},
      {0x03, std::nullopt, std::nullopt},               // just below the table
      {0x04, ScanCode{0x1E, false}, 30},                // A, the first entry
      {0x48, std::nullopt, std::nullopt},               // Pause
      {0x66, std::nullopt, std::nullopt},               // Power
      {0x46, ScanCode{0x37, true}, 99},                 // Print Screen
      {0x58, ScanCode{0x1C, true}, 96},                 // keypad Enter
      {0xE7, ScanCode{0x5C, true}, 126},                // Right GUI, the last entry
      {0xE8, std::nullopt, std::nullopt},               // just past the table
      {0xFFFF, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan_code(c.usage), c.scan) << std::hex << c.usage;
    EXPECT_EQ(evdev_code(c.usage), c.evdev) << std::hex << c.usage;
  }
}

// The evdev table maps exactly the usages that have a scan code, and no two usages share an
// evdev code except the two backslash keys (0x31 and the non-US 0x32, one key on every
// layout that has either).
TEST(InputKeys, EvdevCoversTheSameUsagesWithDistinctCodes) {
  std::map<std::uint16_t, std::uint16_t> owner;
  for (std::uint16_t usage = 0; usage < 0x100; ++usage) {
    EXPECT_EQ(scan_code(usage).has_value(), evdev_code(usage).has_value()) << std::hex << usage;
    const auto code = evdev_code(usage);
    if (!code) continue;
    EXPECT_GT(*code, 0) << std::hex << usage;
    EXPECT_LT(*code, 248) << "an X keycode (evdev + 8) must fit a byte: " << std::hex << usage;
    const auto [it, fresh] = owner.emplace(*code, usage);
    if (!fresh) {
      EXPECT_EQ(it->second, 0x31) << std::hex << usage;
      EXPECT_EQ(usage, 0x32);
    }
  }
}

// For the keys whose scan code is not extended, the evdev code is the scan code itself through the
// keypad (the kernel's numbering follows set 1 there); a slip in one table shows in the other.
TEST(InputKeys, EvdevFollowsSetOneForTheBaseKeys) {
  for (std::uint16_t usage = 0x04; usage <= 0x64; ++usage) {
    const auto scan = scan_code(usage);
    if (!scan) continue;
    if (scan->extended) continue;
    EXPECT_EQ(evdev_code(usage), scan->code) << std::hex << usage;
  }
  EXPECT_EQ(key_table().size(), kKeyTableSize);
}

}  // namespace
}  // namespace pellux::host::platform
