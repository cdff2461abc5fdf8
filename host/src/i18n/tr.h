// Translating the host's user-visible messages.
//
// Every message is one row of the table in messages.tsv and is named by its key, the
// Traditional Chinese (zh-Hant) text. Callers use the generated constants of
// namespace pellux::host::msg (i18n/messages.h, one per row, e.g. msg::kAlreadyRunning)
// instead of writing the key out.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/language.h"
#include "i18n/messages.h"

namespace pellux::host::i18n {

// The message in ui_language(), with its "{}" filled (see tr_in).
std::string tr(std::string_view key, std::initializer_list<std::string_view> args = {});

// Pure. The message in the given language: for any language but zh-Hant, the text of the
// row whose key equals `key` byte for byte; a key without a row is used as it is. Then each
// "{}", left to right, is replaced by the next argument; one with no argument left is
// removed, and arguments left over are ignored. There is no other placeholder syntax and
// no escaping, and arguments are inserted as they are (a "{}" inside one stays).
std::string tr_in(UiLanguage language, std::string_view key,
                  std::initializer_list<std::string_view> args = {});

// The key of the row whose English text is exactly `english`, for code and tests that
// know a message by its English text.
std::optional<std::string_view> key_for_english(std::string_view english);

}  // namespace pellux::host::i18n
