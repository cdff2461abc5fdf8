// The pairing consent dialog on the GTK desktop (DesktopPlatform operation 13): the
// portable two-question flow of platform/consent_dialog.h with GtkQuestions as its ask,
// the desktop notification as its balloon and the display's bell as its beep.
//
// Threads: pairing_consent runs on the pairing's consent thread and blocks it until the
// questions are answered (or time out); the dialogs themselves live on the main loop.
// Lifetime: one object for the process, shared by the platform object.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "linux/gtk_questions.h"
#include "platform/consent.h"

namespace pellux::host::linux_desktop {

// Shows a desktop notification; safe to call from any thread.
using NotifyFunction = std::function<void(std::string_view title, std::string_view text)>;

// The title of the host's notifications.
inline constexpr std::string_view kNotificationTitle = "Pellux Remote";

class GtkConsent {
 public:
  GtkConsent(GtkQuestions questions, NotifyFunction notify)
      : questions_(questions), notify_(std::move(notify)) {}

  platform::ConsentAnswer pairing_consent(std::string_view device_name,
                                          std::string_view confirmation_number,
                                          std::optional<std::uint32_t> requested_seconds) const;

 private:
  GtkQuestions questions_;
  NotifyFunction notify_;
};

}  // namespace pellux::host::linux_desktop
