#include "i18n/language.h"

#include <array>
#include <utility>

#include "os/environment.h"

namespace pellux::host::i18n {
namespace {

// ASCII lower case with "_" as "-": POSIX locales write "zh_TW", BCP 47 writes "zh-TW".
std::string normalise_tag(std::string_view tag) {
  std::string out(tag);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (c == '_') {
      c = '-';
    }
  }
  return out;
}

std::string_view primary_subtag(std::string_view normalised) {
  return normalised.substr(0, normalised.find('-'));
}

constexpr std::array<std::pair<std::string_view, UiLanguage>, 7> kPlainLanguages{{
    {"ja", UiLanguage::Japanese},
    {"ko", UiLanguage::Korean},
    {"es", UiLanguage::Spanish},
    {"it", UiLanguage::Italian},
    {"de", UiLanguage::German},
    {"pt", UiLanguage::Portuguese},
    {"fr", UiLanguage::French},
}};

bool is_table_language(std::string_view primary) {
  if (primary == "zh" || primary == "en") return true;
  for (const auto& [subtag, language] : kPlainLanguages) {
    if (primary == subtag) return true;
  }
  return false;
}

UiLanguage classify_chinese(std::string_view normalised) {
  if (normalised == "zh") return UiLanguage::ZhHans;
  // "hans" anywhere wins, so "zh-Hans-TW" (Simplified script, Taiwan region) is zh-Hans;
  // otherwise the Traditional script or a region that writes it means zh-Hant.
  bool traditional = false;
  std::string_view rest = normalised.substr(normalised.find('-') + 1);
  for (;;) {
    const auto dash = rest.find('-');
    const std::string_view subtag = rest.substr(0, dash);
    if (subtag == "hans") return UiLanguage::ZhHans;
    if (subtag == "hant" || subtag == "tw" || subtag == "hk" || subtag == "mo") traditional = true;
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  return traditional ? UiLanguage::ZhHant : UiLanguage::ZhHans;
}

}  // namespace

std::string_view language_tag(UiLanguage language) {
  static constexpr std::array<std::string_view, kLanguageCount> kTags{
      "zh-Hant", "en", "zh-Hans", "ja", "ko", "es", "it", "de", "pt", "fr"};
  return kTags[column_of(language)];
}

UiLanguage classify_tag(std::string_view tag) {
  const std::string normalised = normalise_tag(tag);
  const std::string_view primary = primary_subtag(normalised);
  if (primary == "zh") return classify_chinese(normalised);
  for (const auto& [subtag, language] : kPlainLanguages) {
    if (primary == subtag) return language;
  }
  return UiLanguage::English;
}

UiLanguage choose_language(std::optional<std::string> pellux_lang,
                           std::optional<std::vector<std::string>> preferred) {
  if (pellux_lang && !pellux_lang->empty() && os::is_valid_utf8(*pellux_lang)) {
    return classify_tag(*pellux_lang);
  }
  // Without an answer from the OS the table's own language is the safest guess: it is
  // the language every key is written in.
  if (!preferred) return UiLanguage::ZhHant;
  for (const std::string& tag : *preferred) {
    if (is_table_language(primary_subtag(normalise_tag(tag)))) return classify_tag(tag);
  }
  return UiLanguage::English;
}

}  // namespace pellux::host::i18n
