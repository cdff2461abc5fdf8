// The user's preferred user-interface languages, as the OS reports them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellux::host::os {

// Language tags, most preferred first ("de-AT", "zh_TW", ...).
//  - Windows: GetUserPreferredUILanguages with MUI_LANGUAGE_NAME; nothing when the call
//    fails.
//  - POSIX: locale_language_list() of the environment's LANGUAGE, LC_ALL, LC_MESSAGES and
//    LANG (a variable whose value is not valid UTF-8 counts as unset); never nothing.
std::optional<std::vector<std::string>> preferred_ui_languages();

// The POSIX variables that name the message language (nothing = unset).
struct LocaleVariables {
  std::optional<std::string> language = std::nullopt;  // LANGUAGE: ":"-separated (GNU gettext)
  std::optional<std::string> lc_all = std::nullopt;
  std::optional<std::string> lc_messages = std::nullopt;
  std::optional<std::string> lang = std::nullopt;
};

namespace detail {

inline void append_locale_language(std::string_view locale, std::vector<std::string>& out) {
  // "de_DE.UTF-8@euro": the codeset after "." and the modifier after "@" say nothing
  // about the language.
  locale = locale.substr(0, locale.find_first_of(".@"));
  // "C" and "POSIX" are the untranslated default locale: no preference at all.
  if (locale.empty() || locale == "C" || locale == "POSIX") return;
  out.emplace_back(locale);
}

}  // namespace detail

// Pure. The first of LANGUAGE, LC_ALL, LC_MESSAGES, LANG that is set and not empty gives the
// list: LANGUAGE each of its ":"-separated entries, the others their one value. Each entry
// loses its codeset and modifier; empty entries, "C" and "POSIX" are left out. With nothing
// set the list is empty.
inline std::vector<std::string> locale_language_list(const LocaleVariables& vars) {
  std::vector<std::string> out;
  const auto is_given = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  if (is_given(vars.language)) {
    std::string_view rest = *vars.language;
    for (;;) {
      const auto colon = rest.find(':');
      detail::append_locale_language(rest.substr(0, colon), out);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    return out;
  }
  for (const auto* var : {&vars.lc_all, &vars.lc_messages, &vars.lang}) {
    if (is_given(*var)) {
      detail::append_locale_language(**var, out);
      break;
    }
  }
  return out;
}

}  // namespace pellux::host::os
