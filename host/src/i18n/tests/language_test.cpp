#include "i18n/language.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "os/environment.h"

namespace pellux::host::i18n {

void PrintTo(UiLanguage language, std::ostream* os) { *os << language_tag(language); }

namespace {

struct TagCase {
  const char* tag;
  UiLanguage expected;
};

class ClassifyTag : public testing::TestWithParam<TagCase> {};

TEST_P(ClassifyTag, GivesTheLanguageOfTheTag) {
  EXPECT_EQ(classify_tag(GetParam().tag), GetParam().expected) << GetParam().tag;
}

INSTANTIATE_TEST_SUITE_P(
    Tags, ClassifyTag,
    testing::Values(
        // Chinese: script subtag first ("hans" beats everything), then region.
        TagCase{"zh-TW", UiLanguage::ZhHant}, TagCase{"zh_HK", UiLanguage::ZhHant},
        TagCase{"zh-MO", UiLanguage::ZhHant}, TagCase{"zh-Hant-CN", UiLanguage::ZhHant},
        TagCase{"ZH-hant", UiLanguage::ZhHant}, TagCase{"zh-yue-HK", UiLanguage::ZhHant},
        TagCase{"zh", UiLanguage::ZhHans}, TagCase{"ZH", UiLanguage::ZhHans},
        TagCase{"zh-CN", UiLanguage::ZhHans}, TagCase{"zh-Hans-TW", UiLanguage::ZhHans},
        TagCase{"zh-Hant-Hans", UiLanguage::ZhHans}, TagCase{"zh-SG", UiLanguage::ZhHans},
        TagCase{"zh-", UiLanguage::ZhHans},
        // The seven languages decided by the primary subtag alone.
        TagCase{"ja", UiLanguage::Japanese}, TagCase{"ko-KR", UiLanguage::Korean},
        TagCase{"es-419", UiLanguage::Spanish}, TagCase{"it_CH", UiLanguage::Italian},
        TagCase{"de-AT", UiLanguage::German}, TagCase{"DE", UiLanguage::German},
        TagCase{"pt-BR", UiLanguage::Portuguese}, TagCase{"fr-CA", UiLanguage::French},
        // Everything else is English, including "zh" that is only a prefix.
        TagCase{"en-GB", UiLanguage::English}, TagCase{"nl", UiLanguage::English},
        TagCase{"xyz", UiLanguage::English}, TagCase{"zhx-TW", UiLanguage::English},
        TagCase{"", UiLanguage::English}, TagCase{"-de", UiLanguage::English}));

struct ChoiceCase {
  const char* name;
  std::optional<std::string> pellux_lang;
  std::optional<std::vector<std::string>> preferred;
  UiLanguage expected;
};

class ChooseLanguage : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseLanguage, FollowsTheOrderOfTheRules) {
  const ChoiceCase& c = GetParam();
  EXPECT_EQ(choose_language(c.pellux_lang, c.preferred), c.expected) << c.name;
}

using Tags = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Inputs, ChooseLanguage,
    testing::Values(
        ChoiceCase{"PELLUX_LANG wins over the OS", "zh-TW", Tags{"fr-FR"}, UiLanguage::ZhHant},
        ChoiceCase{"PELLUX_LANG wins even when the OS failed", "de-AT", std::nullopt,
                   UiLanguage::German},
        ChoiceCase{"PELLUX_LANG outside the table still decides", "nl", Tags{"fr-FR"},
                   UiLanguage::English},
        ChoiceCase{"empty PELLUX_LANG falls through", "", Tags{"ja-JP"}, UiLanguage::Japanese},
        ChoiceCase{"PELLUX_LANG that is not UTF-8 falls through", "fr\xff", Tags{"ko"},
                   UiLanguage::Korean},
        ChoiceCase{"first preferred tag in the table", std::nullopt, Tags{"nl-NL", "fr-CA"},
                   UiLanguage::French},
        ChoiceCase{"English counts as a table language", std::nullopt,
                   Tags{"nl", "en-US", "de"}, UiLanguage::English},
        ChoiceCase{"preferred tags are classified", std::nullopt, Tags{"sv", "zh_TW"},
                   UiLanguage::ZhHant},
        ChoiceCase{"no preferred tag in the table", std::nullopt, Tags{"nl-NL"},
                   UiLanguage::English},
        ChoiceCase{"no preference at all", std::nullopt, Tags{}, UiLanguage::English},
        ChoiceCase{"the OS could not be asked", std::nullopt, std::nullopt,
                   UiLanguage::ZhHant}));

TEST(LanguageTag, NamesTheColumnsInTableOrder) {
  const std::vector<std::string> tags = {"zh-Hant", "en", "zh-Hans", "ja", "ko",
                                         "es",      "it", "de",      "pt", "fr"};
  ASSERT_EQ(tags.size(), kLanguageCount);
  for (std::size_t i = 0; i < kLanguageCount; ++i) {
    const auto language = static_cast<UiLanguage>(i);
    EXPECT_EQ(language_tag(language), tags[i]);
    // Each column's own tag must select that column again.
    EXPECT_EQ(classify_tag(tags[i]), language) << tags[i];
  }
}

// Run by CTest with a prepared environment (see CMakeLists.txt); skipped otherwise.
TEST(UiLanguageFromEnvironment, MatchesTheExpectedLanguage) {
  const auto expected = os::env_text("PELLUX_I18N_EXPECTED_LANGUAGE");
  if (!expected) GTEST_SKIP() << "needs PELLUX_I18N_EXPECTED_LANGUAGE";
  EXPECT_EQ(language_tag(ui_language()), *expected);
}

}  // namespace
}  // namespace pellux::host::i18n
