// The compiled message table, generated at build time from messages.tsv.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "i18n/language.h"

namespace pellux::host::i18n {

struct MessageRow {
  std::string_view id;                                // the row's name in messages.tsv
  std::array<std::string_view, kLanguageCount> texts;  // indexed by column_of(UiLanguage)
};

// Every row in table order. The texts hold real line breaks and tabs (the file's escapes
// are already undone).
std::span<const MessageRow> message_table();

}  // namespace pellux::host::i18n
