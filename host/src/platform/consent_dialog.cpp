/*
 * Builds the localised texts of the pairing dialog and runs its questions through the callbacks in
 * ConsentPorts. run_consent composes each text, passes it to a port and turns the Yes/No replies
 * into a ConsentAnswer. Nothing is kept between calls, so the outcome rests on the arguments and
 * the replies alone.
 */
#include "platform/consent_dialog.h"

#include <fmt/format.h>

#include "i18n/tr.h"
#include "log/log.h"

namespace pellux::host::platform {

std::string consent_duration_text(std::uint32_t s, i18n::UiLanguage language) {
  if (s % 3600 == 0) {
    if (s < 7200) return i18n::tr_in(language, msg::kOneHour);
    return i18n::tr_in(language, msg::kHours, {std::to_string(s / 3600)});
  }
  if (s >= 60 && s < 120) return i18n::tr_in(language, msg::kOneMinute);
  // Integer division drops leftover seconds: 150 s gives 2 minutes, and 5400 s, not a whole number
  // of hours, gives 90.
  return i18n::tr_in(language, msg::kMinutes, {std::to_string(s / 60)});
}

std::string consent_question_text(std::string_view device_name, std::string_view number,
                                  std::optional<std::uint32_t> requested_seconds,
                                  i18n::UiLanguage language) {
  std::string extra;
  if (requested_seconds) {
    extra = i18n::tr_in(language, msg::kConsentTimeLimitedNote,
                        {consent_duration_text(*requested_seconds, language)});
  }
  // The note and the warning share one placeholder of the question, so without a requested time
  // the warning stands there alone.
  extra += i18n::tr_in(language, msg::kConsentWarning);
  return i18n::tr_in(language, msg::kConsentQuestion, {device_name, number, extra});
}

std::string consent_title(i18n::UiLanguage language) {
  return i18n::tr_in(language, msg::kConsentTitle);
}

std::string consent_own_device_text(std::string_view device_name, i18n::UiLanguage language) {
  return i18n::tr_in(language, msg::kConsentOwnDevice, {device_name});
}

std::string consent_balloon_text(std::string_view device_name, i18n::UiLanguage language) {
  return i18n::tr_in(language, msg::kConsentBalloon, {device_name});
}

ConsentAnswer run_consent(std::string_view device_name, std::string_view number,
                          std::optional<std::uint32_t> requested_seconds,
                          const ConsentPorts& ports, i18n::UiLanguage language) {
  const std::string title = consent_title(language);
  // The name came from the client: it must not be able to start a log line of its own.
  ports.log(fmt::format("pairing request from {}", log_safe(device_name)));
  ports.balloon(consent_balloon_text(device_name, language));
  // Only this port is tested first; calling an empty std::function throws, so ask, balloon and log
  // must be set.
  if (ports.beep) ports.beep();
  const bool allowed =
      ports.ask(consent_question_text(device_name, number, requested_seconds, language), title);
  ports.log(fmt::format("pairing answered: {}", allowed ? "yes" : "no"));
  if (!allowed) return consent::Declined{};
  // Returning before the second question means a request for limited time can never end as
  // permanent trust.
  if (requested_seconds) return consent::SomeoneElsesDevice{*requested_seconds};
  if (ports.ask(consent_own_device_text(device_name, language), title)) return consent::OwnDevice{};
  return consent::SomeoneElsesDevice{kSomeoneElsesDeviceSeconds};
}

}  // namespace pellux::host::platform
