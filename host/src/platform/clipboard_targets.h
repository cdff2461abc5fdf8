// Which clipboard formats the host reads, and when the clipboard's content is private.
//
// The X11 backend asks the selection owner for its TARGETS and hands the names it knows to
// these rules; the Windows backend hands its registered format names. Names that no rule
// mentions do not matter and may be left out of the list.
//
// Private content: password managers mark what they copy as not to be monitored. On
// Windows the mark is the presence of the registered format
// "ExcludeClipboardContentFromMonitorProcessing" or "Clipboard Viewer Ignore". On X11 it is
// the target "x-kde-passwordManagerHint" whose content is "secret" (KeePassXC, KDE's
// Klipper and others follow this convention); the target's presence alone only says that
// the content must be fetched and looked at.
//
// Threads: pure functions over plain values.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace pellux::host::platform {

inline constexpr std::string_view kExcludeFromMonitorFormat =
    "ExcludeClipboardContentFromMonitorProcessing";
inline constexpr std::string_view kViewerIgnoreFormat = "Clipboard Viewer Ignore";
inline constexpr std::string_view kPasswordManagerHintTarget = "x-kde-passwordManagerHint";

// The X11 targets the host reads and serves (ICCCM and the freedesktop MIME names).
inline constexpr std::string_view kUtf8StringTarget = "UTF8_STRING";
inline constexpr std::string_view kTextPlainUtf8Target = "text/plain;charset=utf-8";
inline constexpr std::string_view kStringTarget = "STRING";  // ISO Latin-1
inline constexpr std::string_view kTextTarget = "TEXT";
inline constexpr std::string_view kPngTarget = "image/png";
inline constexpr std::string_view kBmpTarget = "image/bmp";  // a BMP file

enum class ClipboardPrivacy {
  kPublic,     // nothing marks the content private
  kPrivate,    // a marking format is present
  kCheckHint,  // the password-manager hint is offered: its content decides
};

ClipboardPrivacy clipboard_privacy(std::span<const std::string> targets);

// Whether the hint's content marks the content private: exactly "secret".
bool password_hint_is_secret(proto::ByteView hint);

// The text target to convert, best first: UTF8_STRING, then "text/plain;charset=utf-8",
// then STRING. Nothing when the owner offers none of them. TEXT and COMPOUND_TEXT are not
// read: the owner picks their encoding, and every owner that offers them offers one of the
// three as well.
std::optional<std::string_view> choose_text_target(std::span<const std::string> targets);

// Whether the owner offers text that read text would take; then read image gives nothing
// (text takes precedence over images).
inline bool offers_text(std::span<const std::string> targets) {
  return choose_text_target(targets).has_value();
}

}  // namespace pellux::host::platform
