/*
 * Checks how a name sent by a device is made fit to show. A table of raw and expected texts drives
 * clean_name_text, and a separate test covers clean_device_name, which puts a localised word where
 * cleaning leaves nothing.
 */
#include "session/device_name.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "i18n/tr.h"

namespace pellux::host::session {
namespace {

struct NameCase {
  // Also the source of the generated test's name, so two rows must still differ once their
  // punctuation has become underscores.
  const char* what;
  std::string raw;
  std::string cleaned;
};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class CleanNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(CleanNameTest, Cleans) { EXPECT_EQ(clean_name_text(GetParam().raw), GetParam().cleaned); }

// The length limit applies after collapsing. Twenty times "ab" with three spaces shrinks to units
// of 3 characters, so 13 units make 39 and one more "a" makes 40. With 39 x and " yz", the 40th
// character is the space, which is dropped and leaves 39.
INSTANTIATE_TEST_SUITE_P(
    Names, CleanNameTest,
    ::testing::Values(
        NameCase{"plain", "Anna’s iPhone", "Anna’s iPhone"},
        NameCase{"line break cannot forge a second line", "Phone\nsecond line", "Phone second line"},
        NameCase{"C1 control and DEL become spaces", "a\u0085b\x7f" "c", "a b c"},
        NameCase{"controls and white space collapse and trim", "\t  My \r\n\u3000 Pad \u00a0", "My Pad"},
        NameCase{"bidirectional override removed", "photo\u202Egpj.exe", "photogpj.exe"},
        NameCase{"every listed invisible removed",
                 "a\u061C\u115F\u1160\u180E\u200B\u200F\u202A\u2060\u206F\u3164\uFEFF\uFFA0b", "ab"},
        NameCase{"invisible between spaces still collapses", "a \u200B b", "a b"},
        NameCase{"cut to 40 code points, not bytes", repeat("é", 60), repeat("é", 40)},
        NameCase{"cut after collapsing", repeat("ab   ", 20), repeat("ab ", 13) + "a"},
        NameCase{"a cut on the joining space drops it", repeat("x", 39) + " yz", repeat("x", 39)},
        NameCase{"ill-formed UTF-8 reads as replacement", "A\xff" "B", "A\uFFFDB"},
        NameCase{"only controls leave nothing", "\x01\x02\x1f", ""}),
    [](const ::testing::TestParamInfo<NameCase>& p) {
      std::string name;
      // GoogleTest accepts only letters, digits and underscores here. The cast keeps isalnum
      // defined for bytes above 0x7f where char is signed.
      for (const char* c = p.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST(CleanDeviceName, NothingLeftBecomesTheLocalisedWordDevice) {
  const std::string device = i18n::tr(msg::kDeviceDefaultName);
  EXPECT_EQ(clean_device_name("\x01\x02\x03"), device);
  // Removing the two invisible characters leaves a lone space, which is trimmed away too.
  EXPECT_EQ(clean_device_name("\u200B \uFEFF"), device);
  EXPECT_EQ(clean_device_name(" Pad "), "Pad");
}

}  // namespace
}  // namespace pellux::host::session
