#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/ui_tree_texts.h"
#include "win/shell/message_box.h"
#include "win/shell/run_value.h"
#include "win/tests/win_desktop_fixture.h"
#include "win/uia/uia_tree.h"

namespace pellux::host::win {
namespace {

std::optional<std::wstring> run_value(const wchar_t* name) {
  wchar_t data[1024];
  DWORD size = sizeof(data);
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, name, RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(data);
}

TEST(RunValue, WrittenQuotedWithTheLegacyValueRemovedAndRemovedAgain) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring legacy = L"C:\\old\\Velocane.exe";
  ::RegSetValueExW(key, kLegacyRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(legacy.c_str()),
                   static_cast<DWORD>((legacy.size() + 1) * 2));
  ::RegCloseKey(key);

  const std::filesystem::path program =
      L"C:\\Users\\O'Neil\\Programs\\Pellux Remote\\PelluxRemoteHost.exe";
  write_run_value(program);
  EXPECT_TRUE(run_value_exists());
  EXPECT_EQ(run_value(kRunValue),
            L"\"C:\\Users\\O'Neil\\Programs\\Pellux Remote\\PelluxRemoteHost.exe\"");
  EXPECT_FALSE(run_value(kLegacyRunValue));

  remove_run_value();
  EXPECT_FALSE(run_value_exists());
  EXPECT_FALSE(run_value(kRunValue));
}

TEST(AskYesNo, UnansweredQuestionIsNoAfterItsTimeOut) {
  PELLUX_NEEDS_DESKTOP();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ask_yes_no("Allow the test?", "Pellux Remote test question", false, nullptr,
                          std::chrono::milliseconds(1500)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(::FindWindowW(L"#32770", L"Pellux Remote test question"), nullptr) << "the box is gone";
}

TEST(AskYesNo, YesIsTheAnswerOfTheYesButton) {
  PELLUX_NEEDS_DESKTOP();
  // Pressing Yes is what the user does; here a thread presses it through the box's own
  // command, as a click on the button sends it.
  std::thread presser([] {
    for (int i = 0; i < 100; ++i) {
      if (HWND box = ::FindWindowW(L"#32770", L"Pellux Remote yes question")) {
        ::PostMessageW(box, WM_COMMAND, IDYES, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  EXPECT_TRUE(
      ask_yes_no("Allow?", "Pellux Remote yes question", true, nullptr, std::chrono::seconds(20)));
  presser.join();
}

TEST(UiaTree, WineAnswersTheDocumentedStartError) {
  PELLUX_NEEDS_DESKTOP();
  // A foreground window of our own, so the walk gets as far as UI Automation itself.
  HWND window = ::CreateWindowExW(0, L"STATIC", L"uia probe", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                  nullptr, nullptr, nullptr, nullptr);
  ::SetForegroundWindow(window);
  const auto tree = read_uia_tree({0, 0});
  ::DestroyWindow(window);
  if (tree) {
    // Real Windows: the window's own element is the root.
    EXPECT_EQ(tree->tree.role, "Pane");
    return;
  }
  EXPECT_TRUE(tree.error().starts_with("無法啟動 UI Automation：") ||
              tree.error() == platform::kNoForegroundWindow)
      << tree.error();
}

}  // namespace
}  // namespace pellux::host::win
