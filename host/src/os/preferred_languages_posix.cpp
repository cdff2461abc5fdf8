/*
 * Fills LocaleVariables from the environment and lets locale_language_list choose; the result may
 * be an empty list but never nullopt.
 */
#include "os/environment.h"
#include "os/preferred_languages.h"

namespace pellux::host::os {

std::optional<std::vector<std::string>> preferred_ui_languages() {
  return locale_language_list({
      .language = env_text("LANGUAGE"),
      .lc_all = env_text("LC_ALL"),
      .lc_messages = env_text("LC_MESSAGES"),
      .lang = env_text("LANG"),
  });
}

}  // namespace pellux::host::os
