// The pairing consent dialog's texts and its two-question flow, over an ask callback, so
// that both backends ask the same questions in the same order and a test answers them.
//
// The flow (consent.h has what the answers mean to pairing):
//   1. log "pairing request from {}", show the balloon "“{}” wants to connect. Please check
//      the number on screen.", beep;
//   2. ask the question with the number; log "pairing answered: yes" / "… no";
//   3. No → declined; Yes with a requested time → someone else's device for that time;
//   4. Yes without one → "Is “{}” your own device?": Yes → own device; No, or no answer
//      within the ask's time-out (which the ask reports as No) → someone else's device for
//      7200 s.
//
// Threads: the consent thread of the pairing, which the ask callback blocks until answered.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/language.h"
#include "platform/consent.h"

namespace pellux::host::platform {

// "1 hour" for 3600 ≤ s < 7200, "{} hours" for other whole hours; otherwise "1 minute" for
// 60 ≤ s < 120, else "{} minutes" with the whole minutes (45 s gives "0 minutes").
std::string consent_duration_text(std::uint32_t seconds, i18n::UiLanguage language);

// The first question's text: the name, the number, the time-limited note when a time was
// requested, and the warning about strangers on the phone.
std::string consent_question_text(std::string_view device_name, std::string_view number,
                                  std::optional<std::uint32_t> requested_seconds,
                                  i18n::UiLanguage language);
// "Pellux Remote: New device wants to connect", the caption of both questions.
std::string consent_title(i18n::UiLanguage language);
std::string consent_own_device_text(std::string_view device_name, i18n::UiLanguage language);
std::string consent_balloon_text(std::string_view device_name, i18n::UiLanguage language);

struct ConsentPorts {
  // A Yes/No question (No the default); true for Yes. No answer in time is a No.
  std::function<bool(std::string_view text, std::string_view title)> ask;
  std::function<void(std::string_view text)> balloon;  // a tray notification
  std::function<void()> beep;                           // may be empty
  std::function<void(std::string_view line)> log;       // the host log
};

ConsentAnswer run_consent(std::string_view device_name, std::string_view number,
                          std::optional<std::uint32_t> requested_seconds,
                          const ConsentPorts& ports, i18n::UiLanguage language);

}  // namespace pellux::host::platform
