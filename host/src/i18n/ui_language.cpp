// The process-wide choice; the only part of the module that reads the environment.
#include "i18n/language.h"
#include "os/environment.h"
#include "os/preferred_languages.h"

namespace pellux::host::i18n {

UiLanguage ui_language() {
  // A function-local static is initialised exactly once, even with concurrent first
  // callers ([stmt.dcl]), so every thread sees the same choice.
  static const UiLanguage language =
      choose_language(os::env_text("PELLUX_LANG"), os::preferred_ui_languages());
  return language;
}

}  // namespace pellux::host::i18n
