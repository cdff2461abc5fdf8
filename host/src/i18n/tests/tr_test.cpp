#include "i18n/tr.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pellux::host::i18n {
namespace {

constexpr UiLanguage kAllLanguages[] = {
    UiLanguage::ZhHant,  UiLanguage::English, UiLanguage::ZhHans, UiLanguage::Japanese,
    UiLanguage::Korean,  UiLanguage::Spanish, UiLanguage::Italian, UiLanguage::German,
    UiLanguage::Portuguese, UiLanguage::French};

TEST(Tr, UnknownKeyIsShownUnchangedInEveryLanguage) {
  constexpr std::string_view kUnknown = "這則訊息不在表中";
  for (UiLanguage language : kAllLanguages) {
    EXPECT_EQ(tr_in(language, kUnknown), kUnknown) << language_tag(language);
    // Still filled: the key is the text.
    EXPECT_EQ(tr_in(language, "未知 {} 訊息", {"X"}), "未知 X 訊息") << language_tag(language);
  }
}

TEST(Tr, MatchesKeysByteForByte) {
  const std::string_view key = msg::kAlreadyRunning;
  const std::string prefix(key.substr(0, key.size() - 3));  // the last full stop "。" cut off
  EXPECT_EQ(tr_in(UiLanguage::English, prefix), prefix);
  const std::string longer = std::string(key) + " ";
  EXPECT_EQ(tr_in(UiLanguage::English, longer), longer);
}

TEST(Tr, TakesTheColumnOfTheLanguage) {
  struct Case {
    UiLanguage language;
    std::string_view text;
  };
  const Case cases[] = {
      {UiLanguage::ZhHant, "結束 Pellux Remote"},     {UiLanguage::English, "Quit Pellux Remote"},
      {UiLanguage::ZhHans, "退出 Pellux Remote"},     {UiLanguage::Japanese, "Pellux Remote を終了"},
      {UiLanguage::Korean, "Pellux Remote 종료"},     {UiLanguage::Spanish, "Salir de Pellux Remote"},
      {UiLanguage::Italian, "Esci da Pellux Remote"}, {UiLanguage::German, "Pellux Remote beenden"},
      {UiLanguage::Portuguese, "Sair do Pellux Remote"},
      {UiLanguage::French, "Quitter Pellux Remote"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tr_in(c.language, msg::kMenuQuit), c.text) << language_tag(c.language);
  }
}

TEST(Tr, FillsPlaceholdersLeftToRight) {
  struct Case {
    const char* name;
    UiLanguage language;
    std::string_view key;
    std::initializer_list<std::string_view> args;
    std::string_view expected;
  };
  const Case cases[] = {
      {"one argument", UiLanguage::English, msg::kHours, {"3"}, "3 hours"},
      {"key language", UiLanguage::ZhHant, msg::kHours, {"3"}, "3 小時"},
      {"in order", UiLanguage::English, msg::kMenuLocalNetwork, {"192.168.1.20", "47800"},
       "Local network  192.168.1.20:47800"},
      {"missing argument is removed", UiLanguage::English, msg::kMenuLocalNetwork,
       {"192.168.1.20"}, "Local network  192.168.1.20:"},
      {"no arguments", UiLanguage::German, msg::kCountdownWhoMany, {},
       "„“ und weitere ( Geräte)"},
      {"extra arguments are ignored", UiLanguage::English, msg::kHours, {"3", "4"}, "3 hours"},
      {"arguments are not scanned again", UiLanguage::English, msg::kCountdownWhoMany,
       {"{}", "2"}, "“{}” and others (2 devices)"},
      {"empty argument", UiLanguage::English, msg::kFileReceived, {""}, "File received: "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tr_in(c.language, c.key, c.args), c.expected) << c.name;
  }
}

TEST(KeyForEnglish, FindsOnlyTheExactText) {
  EXPECT_EQ(key_for_english("{} hours"), msg::kHours);
  EXPECT_EQ(key_for_english("Host ID  {}"), msg::kMenuHostId);
  // One space instead of two is another text.
  EXPECT_EQ(key_for_english("Host ID {}"), std::nullopt);
  EXPECT_EQ(key_for_english("Pairing failed."), std::nullopt);
  EXPECT_EQ(key_for_english(""), std::nullopt);
}

}  // namespace
}  // namespace pellux::host::i18n
