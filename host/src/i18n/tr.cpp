#include "i18n/tr.h"

#include "i18n/message_table.h"

namespace pellux::host::i18n {
namespace {

constexpr std::string_view kPlaceholder = "{}";

std::string fill(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(text.size() + 16 * args.size());
  auto next = args.begin();
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(kPlaceholder, from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(from, at - from));
    if (next != args.end()) out.append(*next++);
    from = at + kPlaceholder.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string_view localised_text(UiLanguage language, std::string_view key) {
  if (language == UiLanguage::ZhHant) return key;
  for (const MessageRow& row : message_table()) {
    if (row.texts[column_of(UiLanguage::ZhHant)] == key) return row.texts[column_of(language)];
  }
  return key;
}

}  // namespace

std::string tr_in(UiLanguage language, std::string_view key,
                  std::initializer_list<std::string_view> args) {
  return fill(localised_text(language, key), args);
}

std::string tr(std::string_view key, std::initializer_list<std::string_view> args) {
  return tr_in(ui_language(), key, args);
}

std::optional<std::string_view> key_for_english(std::string_view english) {
  for (const MessageRow& row : message_table()) {
    if (row.texts[column_of(UiLanguage::English)] == english) {
      return row.texts[column_of(UiLanguage::ZhHant)];
    }
  }
  return std::nullopt;
}

}  // namespace pellux::host::i18n
