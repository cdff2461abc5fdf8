#include "platform/clipboard_targets.h"

#include <algorithm>

namespace pellux::host::platform {
namespace {

bool has(std::span<const std::string> targets, std::string_view name) {
  return std::find(targets.begin(), targets.end(), name) != targets.end();
}

}  // namespace

ClipboardPrivacy clipboard_privacy(std::span<const std::string> targets) {
  if (has(targets, kExcludeFromMonitorFormat) || has(targets, kViewerIgnoreFormat)) {
    return ClipboardPrivacy::kPrivate;
  }
  if (has(targets, kPasswordManagerHintTarget)) return ClipboardPrivacy::kCheckHint;
  return ClipboardPrivacy::kPublic;
}

bool password_hint_is_secret(proto::ByteView hint) { return proto::as_text(hint) == "secret"; }

std::optional<std::string_view> choose_text_target(std::span<const std::string> targets) {
  for (std::string_view name : {kUtf8StringTarget, kTextPlainUtf8Target, kStringTarget}) {
    if (has(targets, name)) return name;
  }
  return std::nullopt;
}

}  // namespace pellux::host::platform
