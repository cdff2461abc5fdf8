/*
 * Connects the portable consent flow to GTK. pairing_consent wraps the questions, the
 * notification, the bell and the log in ports, hands them to platform::run_consent and returns its
 * answer unchanged. The bell is queued to the main loop because the caller is on another thread.
 */
#include "linux/gtk_consent.h"

#include <gtk/gtk.h>

#include "i18n/tr.h"
#include "log/log.h"
#include "platform/consent_dialog.h"

namespace pellux::host::linux_desktop {

namespace {

// G_SOURCE_REMOVE makes this a one-shot idle callback; otherwise it would beep on every idle pass.
gboolean beep_on_main(gpointer) {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_beep(display);
  return G_SOURCE_REMOVE;
}

}  // namespace

platform::ConsentAnswer GtkConsent::pairing_consent(std::string_view device_name,
                                                    std::string_view confirmation_number,
                                                    std::optional<std::uint32_t> requested_seconds) const {
  platform::ConsentPorts ports{
      .ask = [this](std::string_view text, std::string_view title) {
        return questions_.ask(text, title, platform::QuestionIcon::kQuestion);
      },
      .balloon =
          [this](std::string_view text) {
            if (notify_) notify_(kNotificationTitle, text);
          },
      .beep = [] { g_idle_add(beep_on_main, nullptr); },
      .log = [](std::string_view line) { log(line); },
  };
  return platform::run_consent(device_name, confirmation_number, requested_seconds, ports,
                               i18n::ui_language());
}

}  // namespace pellux::host::linux_desktop
