#include "platform/clipboard_targets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellux::host::platform {
namespace {

using Targets = std::vector<std::string>;

TEST(ClipboardTargets, PrivacyFromTargetList) {
  struct Case {
    Targets targets;
    ClipboardPrivacy expected;
  };
  const Case cases[] = {
      {{}, ClipboardPrivacy::kPublic},
      {{"TARGETS", "UTF8_STRING", "image/png"}, ClipboardPrivacy::kPublic},
      // KeePassXC on X11: the hint beside the text; its content decides.
      {{"TARGETS", "UTF8_STRING", "x-kde-passwordManagerHint"}, ClipboardPrivacy::kCheckHint},
      // Windows password managers: the format alone marks the content.
      {{"Clipboard Viewer Ignore", "CF_UNICODETEXT"}, ClipboardPrivacy::kPrivate},
      {{"ExcludeClipboardContentFromMonitorProcessing"}, ClipboardPrivacy::kPrivate},
      {{"x-kde-passwordManagerHint", "Clipboard Viewer Ignore"}, ClipboardPrivacy::kPrivate},
      // Names are exact: case and look-alikes do not count.
      {{"X-KDE-PASSWORDMANAGERHINT", "clipboard viewer ignore"}, ClipboardPrivacy::kPublic},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clipboard_privacy(c.targets), c.expected) << testing::PrintToString(c.targets);
  }
}

TEST(ClipboardTargets, OnlyTheWordSecretMarksTheHint) {
  EXPECT_TRUE(password_hint_is_secret(proto::as_bytes("secret")));
  for (const char* other : {"", "Secret", "secret\n", "secrets", "public"}) {
    EXPECT_FALSE(password_hint_is_secret(proto::as_bytes(other))) << other;
  }
}

TEST(ClipboardTargets, TextTargetOrderAndImagePrecedence) {
  struct Case {
    Targets targets;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {{"STRING", "text/plain;charset=utf-8", "UTF8_STRING"}, "UTF8_STRING"},
      {{"STRING", "text/plain;charset=utf-8"}, "text/plain;charset=utf-8"},
      {{"TARGETS", "STRING"}, "STRING"},
      // Only text that read text would take holds an image back.
      {{"TEXT", "COMPOUND_TEXT", "text/plain", "image/png"}, std::nullopt},
      {{"image/png", "image/bmp"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_text_target(c.targets), c.expected) << testing::PrintToString(c.targets);
    EXPECT_EQ(offers_text(c.targets), c.expected.has_value());
  }
}

}  // namespace
}  // namespace pellux::host::platform
