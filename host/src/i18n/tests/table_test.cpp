#include "i18n/message_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "i18n/messages.h"
#include "i18n/tr.h"
#include "i18n_test/escapes.h"

namespace pellux::host::i18n {

// Generated from tests/tables/escapes.tsv.
std::span<const MessageRow> escape_test_table();

namespace {

std::size_t placeholder_count(std::string_view text) {
  std::size_t n = 0;
  for (auto at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) {
    ++n;
  }
  return n;
}

// The build already refuses a table that breaks these; this shows that the compiled table
// is the one that was checked.
TEST(MessageTable, HoldsTheCheckedRows) {
  const auto table = message_table();
  ASSERT_EQ(table.size(), 73u);
  std::set<std::string_view> keys;
  std::set<std::string_view> ids;
  for (const MessageRow& row : table) {
    EXPECT_TRUE(keys.insert(row.texts[column_of(UiLanguage::ZhHant)]).second) << row.id;
    EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    const std::size_t expected = placeholder_count(row.texts[column_of(UiLanguage::English)]);
    for (std::size_t column = 0; column < kLanguageCount; ++column) {
      const auto language = static_cast<UiLanguage>(column);
      EXPECT_FALSE(row.texts[column].empty()) << row.id << " " << language_tag(language);
      EXPECT_EQ(placeholder_count(row.texts[column]), expected)
          << row.id << " " << language_tag(language);
    }
  }
  EXPECT_EQ(table.front().texts[0], msg::kAlreadyRunning);
  EXPECT_EQ(table.back().texts[0], msg::kPairingFailed);
}

// Other modules find their messages by English text, so no two rows may share one.
TEST(MessageTable, EveryEnglishTextLeadsBackToItsRow) {
  for (const MessageRow& row : message_table()) {
    EXPECT_EQ(key_for_english(row.texts[column_of(UiLanguage::English)]),
              row.texts[column_of(UiLanguage::ZhHant)])
        << row.id;
  }
}

// English is the reference every other Part quotes; these rows carry the characters and
// spacing that are easiest to lose in an editor.
TEST(MessageTable, EnglishTextsAreExact) {
  struct Case {
    std::size_t row;
    std::string_view english;
  };
  const Case cases[] = {
      {0, "Pellux Remote is already running.\n\nLook for its icon in the notification area at the bottom right (it may be under the “^” hidden icons)."},
      {5, "“{}” wants to connect to this computer.\n\nCheck that the number shown on the device matches this one:\n\n        {}\n\nClick Yes only if the numbers match. If they differ, click No — someone may be impersonating the device.{}"},
      {8, "Pellux Remote  Host ID {}"},
      {9, "Host ID  {}"},
      {10, "Local network  {}:{}"},
      {31, "To let phones on the same Wi‑Fi connect straight to this computer (fastest and sharpest), Pellux Remote must be allowed through Windows Firewall.\n\nAfter you click OK, Windows will ask whether to allow the change. Click Yes.\nOnly Pellux Remote itself is opened, and only on private networks such as home or office.\n\nYou can also change this later from the Pellux Remote icon menu in the taskbar."},
      {32, "Allowed. However, the current network is set to “Public” in Windows, so the rule won’t apply.\n\nIf this is your home or office network: Settings → Network & internet → click the current Wi‑Fi → set Network profile type to “Private”."},
      {37, "Pellux Remote is now running in the background.\n\nOpen Pellux Remote on your iPhone or iPad. This computer will appear automatically on the same network; tap it to connect.\n\n(Host ID: {} — only needed to connect from outside, not now. Local address: {}:{})\n\nLater, find the Pellux Remote icon under “^” at the bottom right of the taskbar (right-click to quit or change settings)."},
      {39, "Pellux Remote – Remote Control Active"},
      {48, "🤖 {} is operating this computer (you can stop it from the tray icon)"}
  };
  const auto table = message_table();
  for (const Case& c : cases) {
    EXPECT_EQ(table[c.row].texts[column_of(UiLanguage::English)], c.english) << "row " << c.row;
  }
}

// A quoted device name is quoted the way each language writes it.
TEST(MessageTable, QuotesTheDeviceNameInEachLanguagesMarks) {
  const std::string_view marks[kLanguageCount] = {
      "「{}」", "“{}”", "“{}”", "「{}」", "“{}”",
      "«{}»",   "«{}»", "„{}“", "“{}”",  "«\u00a0{}\u00a0»"};
  std::size_t quoted_rows = 0;
  for (const MessageRow& row : message_table()) {
    if (row.texts[column_of(UiLanguage::English)].find("“{}”") == std::string_view::npos) continue;
    ++quoted_rows;
    for (std::size_t column = 0; column < kLanguageCount; ++column) {
      EXPECT_NE(row.texts[column].find(marks[column]), std::string_view::npos)
          << row.id << " " << language_tag(static_cast<UiLanguage>(column));
    }
  }
  EXPECT_GT(quoted_rows, 0u);
}

TEST(MessageTable, EscapesReachTheProgramExactly) {
  const auto table = escape_test_table();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].id, "escapes");
  EXPECT_EQ(table[0].texts[column_of(UiLanguage::English)],
            "a\\b\tc \"q\" ; [x] ${HOME} #\nline \\n {}");
  EXPECT_EQ(table[0].texts[0], i18n_test::msg::kEscapes);
  EXPECT_EQ(i18n_test::msg::kEscapes, "逸出 a\\b\tc \"q\" ; [x] ${HOME} #\nline \\n {}");
  EXPECT_EQ(table[1].texts[column_of(UiLanguage::French)], "\\");
  EXPECT_EQ(i18n_test::msg::kTrailingBackslash, "反斜線\\");
}

}  // namespace
}  // namespace pellux::host::i18n
