#include "platform/computer_name.h"

#include <gtest/gtest.h>

namespace pellux::host::platform {
namespace {

TEST(ComputerName, RawValueWhenValidTextElseFallback) {
  struct Case {
    std::optional<std::string> raw;
    std::string expected;
  };
  const Case cases[] = {
      {"DESKTOP-4F2K9", "DESKTOP-4F2K9"},
      {"Büro-Rechner", "Büro-Rechner"},
      {std::nullopt, "Windows PC"},
      {std::string("PC\xff\xfe"), "Windows PC"},
      {std::string("\xed\xa0\x80"), "Windows PC"},  // an encoded surrogate is not valid UTF-8
      {"", ""},                                     // present but empty is kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(computer_name_or(c.raw, kWindowsComputerNameFallback), c.expected)
        << c.raw.value_or("(unset)");
  }
  EXPECT_EQ(computer_name_or(std::nullopt, "buildbox"), "buildbox");
}

}  // namespace
}  // namespace pellux::host::platform
