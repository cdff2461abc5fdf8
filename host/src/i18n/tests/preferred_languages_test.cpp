#include "os/preferred_languages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/language.h"

namespace pellux::host::os {
namespace {

struct LocaleCase {
  const char* name;
  LocaleVariables vars;
  std::vector<std::string> expected;
};

class LocaleLanguageList : public testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleLanguageList, TakesTheFirstGivenVariable) {
  EXPECT_EQ(locale_language_list(GetParam().vars), GetParam().expected) << GetParam().name;
}

using Tags = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Environments, LocaleLanguageList,
    testing::Values(
        LocaleCase{"nothing set", {}, Tags{}},
        LocaleCase{"codeset and modifier are dropped", {.lang = "de_DE.UTF-8@euro"},
                   Tags{"de_DE"}},
        LocaleCase{"modifier without codeset", {.lang = "sr_RS@latin"}, Tags{"sr_RS"}},
        LocaleCase{"LANGUAGE is a list",
                   {.language = "fr_CA:en_GB.UTF-8:de", .lang = "ja_JP.UTF-8"},
                   Tags{"fr_CA", "en_GB", "de"}},
        LocaleCase{"empty, C and POSIX entries of LANGUAGE are skipped",
                   {.language = "::C:pt_BR:POSIX:C.UTF-8:"}, Tags{"pt_BR"}},
        LocaleCase{"LANGUAGE of only C gives no preference, not the next variable",
                   {.language = "C", .lang = "de_DE.UTF-8"}, Tags{}},
        LocaleCase{"empty LANGUAGE counts as unset",
                   {.language = "", .lc_messages = "ko_KR.UTF-8"}, Tags{"ko_KR"}},
        LocaleCase{"LC_ALL before LC_MESSAGES and LANG",
                   {.lc_all = "it_IT.UTF-8", .lc_messages = "fr_FR", .lang = "de_DE"},
                   Tags{"it_IT"}},
        LocaleCase{"LC_MESSAGES before LANG", {.lc_messages = "es_ES", .lang = "de_DE"},
                   Tags{"es_ES"}},
        LocaleCase{"empty LC_ALL counts as unset", {.lc_all = "", .lang = "zh_TW.Big5"},
                   Tags{"zh_TW"}},
        LocaleCase{"LC_ALL of C gives no preference", {.lc_all = "C", .lang = "de_DE"},
                   Tags{}},
        LocaleCase{"LANG of POSIX", {.lang = "POSIX"}, Tags{}},
        LocaleCase{"LANG of C.UTF-8", {.lang = "C.UTF-8"}, Tags{}}));

TEST(LocaleLanguageList, FeedsTheLanguageChoice) {
  using i18n::UiLanguage;
  // A "C" session has no preference, which is English, not the key language.
  EXPECT_EQ(i18n::choose_language(std::nullopt, locale_language_list({.lang = "C"})),
            UiLanguage::English);
  EXPECT_EQ(i18n::choose_language(std::nullopt,
                                  locale_language_list({.language = "nl:zh_HK.UTF-8"})),
            UiLanguage::ZhHant);
}

}  // namespace
}  // namespace pellux::host::os
