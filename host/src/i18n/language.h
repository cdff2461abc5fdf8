// The one user-interface language of the process: its ten choices, how an IETF/POSIX
// language tag maps onto them, and the choice made at first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellux::host::i18n {

// In the column order of the message table (messages.tsv): column 0, zh-Hant, holds the
// keys, so that language needs no lookup.
enum class UiLanguage : std::uint8_t {
  ZhHant,
  English,
  ZhHans,
  Japanese,
  Korean,
  Spanish,
  Italian,
  German,
  Portuguese,
  French,
};

inline constexpr std::size_t kLanguageCount = 10;

constexpr std::size_t column_of(UiLanguage language) { return static_cast<std::size_t>(language); }

// The tag that heads the language's column in messages.tsv ("zh-Hant", "en", "zh-Hans",
// "ja", "ko", "es", "it", "de", "pt", "fr"); also what the log shows.
std::string_view language_tag(UiLanguage language);

// Pure. The tag is compared in ASCII lower case with "_" read as "-":
//   primary subtag ja, ko, es, it, de, pt, fr  -> that language;
//   exactly "zh"                               -> zh-Hans;
//   zh with more subtags -> zh-Hans if one is "hans", else zh-Hant if one is "hant", "tw",
//                           "hk" or "mo", else zh-Hans;
//   anything else (en, other languages, malformed tags) -> English.
UiLanguage classify_tag(std::string_view tag);

// Pure. The choice of ui_language() from its two inputs:
//  - pellux_lang: the value of PELLUX_LANG. When it is valid text (set, not empty, valid
//    UTF-8) it is classified and decides, whatever it names;
//  - preferred: the OS's preferred UI languages, most preferred first, or nothing when
//    asking the OS failed. The first tag whose primary subtag is one of the ten languages'
//    (zh, en, ja, ko, es, it, de, pt, fr) is classified; when none is, English. When the
//    OS could not be asked, zh-Hant.
UiLanguage choose_language(std::optional<std::string> pellux_lang,
                           std::optional<std::vector<std::string>> preferred);

// The process's language: chosen on the first call from PELLUX_LANG and
// os::preferred_ui_languages(), then fixed for the life of the process. Safe to call from
// any thread.
UiLanguage ui_language();

}  // namespace pellux::host::i18n
