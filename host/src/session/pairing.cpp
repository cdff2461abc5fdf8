/*
 * Turns a pair request into a refusal, silence or a consent dialog, and a consent into a trusted
 * device. on_request gathers facts, lets pairing_gate choose, then takes a slot in the host-wide
 * rate window and the single-dialog flag before it starts the consent thread. There run_consent
 * waits for the user's answer, stores the device, updates the session flags and sends the replies.
 * The pending flag and the dialog flag tie the two threads together, and the destructor joins the
 * consent thread.
 */
#include "session/pairing.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "common/thread_name.h"
#include "i18n/tr.h"
#include "log/log.h"
#include "msg/codec.h"
#include "session/device_name.h"
#include "session/hello.h"

namespace pellux::host::session {
namespace {

void send_status(proto::FrameSender& sender, const proto::StatusReply& reply) {
  sender.send(proto::MessageKind::Status, proto::to_bytes(proto::to_json(reply)));
}

// What the consent thread needs; it owns copies of everything but the shutdown socket,
// which belongs to the Pairing that joins the thread.
struct ConsentJob {
  Pairing::Session session;
  std::string name;
  std::optional<std::uint32_t> requested_seconds;
  // Points into the Pairing, so it is valid only while that object lives; ~Pairing waits for the
  // thread for this reason.
  proto::Socket* shutdown = nullptr;
};

void run_consent(ConsentJob job) {
  HostState& state = *job.session.state;
  const platform::ConsentAnswer answer =
      state.platform->pairing_consent(job.name, job.session.sas, job.requested_seconds);
  // Cleared for either answer before the refusal wait, so another session's request is not told
  // Busy while this one finishes.
  state.pairing_in_progress.store(false);

  if (std::holds_alternative<platform::consent::Declined>(answer)) {
    send_status(job.session.sender, refusal_reply(PairingOutcome::Refused));
    // The refusal is queued; give the writer a moment to deliver it before the shutdown
    // makes every later write fail.
    state.clocks.sleep(kRefusalDeliveryWait);
    job.shutdown->shutdown_both();
    return;
  }

  const auto* someone_else = std::get_if<platform::consent::SomeoneElsesDevice>(&answer);
  store::TrustedClient client{job.session.client_id, job.name, std::nullopt};
  // The grant runs from the moment of consent: at clock value 1,000 a grant of 600 seconds expires
  // at 1,600. For another accepted answer expires_at stays empty.
  if (someone_else) client.expires_at = state.clocks.unix() + someone_else->seconds;
  // Stored before the session flags change: handle_hello overwrites those flags from the settings,
  // so a hello arriving in between must already find the device there.
  state.settings->add_device(std::move(client));
  {
    std::lock_guard lock(job.session.shared->mutex);
    job.session.shared->authorized = true;
    job.session.shared->time_limited = someone_else != nullptr;
    job.session.shared->pairing_pending = false;
  }
  state.sessions.mark_authorized(job.session.number);
  send_status(job.session.sender, proto::StatusReply{true, std::nullopt, std::nullopt});
  send_host_hello(state, *job.session.shared, job.session.sender);
  log(fmt::format("paired with {}", log_safe(job.name)));
}

}  // namespace

// The first matching rule wins, so the order decides which answer a client gets: a malformed
// request over the internet yields LanOnly, not Failed. On the LAN, a repeat while the session is
// pending is dropped silently even if it does not parse.
PairingOutcome pairing_gate(const PairingFacts& f) {
  if (f.authorized) return PairingOutcome::Ignore;
  if (f.is_internet) return PairingOutcome::LanOnly;
  if (f.pending) return PairingOutcome::Ignore;
  if (!f.parsed) return PairingOutcome::Failed;
  if (!f.pairing_enabled) return PairingOutcome::NotAccepting;
  if (f.remote_help_active) return PairingOutcome::SupportActive;
  if (f.pairing_in_progress) return PairingOutcome::Busy;
  return PairingOutcome::Proceed;
}

proto::StatusReply refusal_reply(PairingOutcome outcome) {
  const auto localised = [](std::string_view key, const char* code) {
    return proto::StatusReply{false, i18n::tr(key), std::string(code)};
  };
  switch (outcome) {
    case PairingOutcome::LanOnly:
      return proto::StatusReply{false, std::string(kLanOnlyMessage), std::string("lan_only")};
    case PairingOutcome::Failed:
      return proto::StatusReply{false, i18n::tr(msg::kPairingFailed), std::nullopt};
    case PairingOutcome::NotAccepting:
      return localised(msg::kPairingNotAccepting, "not_accepting");
    case PairingOutcome::SupportActive:
      return localised(msg::kPairingSupportActive, "support_active");
    case PairingOutcome::Busy:
      return localised(msg::kPairingBusy, "pairing_busy");
    case PairingOutcome::RateLimited:
      return localised(msg::kPairingRateLimited, "rate_limited");
    case PairingOutcome::Refused:
      return localised(msg::kPairingRefused, "refused");
    case PairingOutcome::Ignore:
    case PairingOutcome::Proceed:
      break;
  }
  return proto::StatusReply{false, i18n::tr(msg::kPairingFailed), std::nullopt};
}

// The caller holds the lock on attempts. Entries whose age has reached kPairingRateWindow are
// dropped first, then a full list refuses. Refused attempts are not recorded, so retrying does not
// lengthen the wait.
bool admit_pairing_attempt(std::vector<SteadyClock::time_point>& attempts, SteadyClock::time_point now) {
  std::erase_if(attempts, [now](SteadyClock::time_point t) { return now - t >= kPairingRateWindow; });
  if (attempts.size() >= kMaxPairingAttempts) return false;
  attempts.push_back(now);
  return true;
}

std::optional<std::uint32_t> requested_grant_seconds(std::optional<std::uint32_t> grant_minutes) {
  if (!grant_minutes) return std::nullopt;
  // Clamping comes before the multiplication, which bounds the product; 30 minutes, if within the
  // limits, gives 1,800 seconds.
  return std::clamp(*grant_minutes, kMinGrantMinutes, kMaxGrantMinutes) * 60u;
}

bool remote_help_active(HostState& state) {
  const std::vector<std::string> ids = state.sessions.authorized_client_ids();
  return std::any_of(ids.begin(), ids.end(),
                     [&](const std::string& id) { return state.settings->is_time_limited(id); });
}

Pairing::Pairing(Session session, proto::Socket shutdown_handle)
    : session_(std::move(session)), shutdown_(std::move(shutdown_handle)) {}

Pairing::~Pairing() {
  if (consent_.joinable()) consent_.join();
}

void Pairing::reply(PairingOutcome outcome) { send_status(session_.sender, refusal_reply(outcome)); }

void Pairing::on_request(proto::ByteView payload) {
  HostState& state = *session_.state;
  SessionShared& shared = *session_.shared;

  PairingFacts facts;
  {
    std::lock_guard lock(shared.mutex);
    facts.authorized = shared.authorized;
    facts.pending = shared.pairing_pending;
  }
  log(fmt::format("pair request received (authorized={})", facts.authorized));
  facts.is_internet = session_.is_internet;
  auto request = proto::parse<proto::PairRequest>(payload);
  facts.parsed = request.has_value();
  // Each look-up below takes its own lock; none is held with the session lock.
  facts.pairing_enabled = state.settings->snapshot().pairing_enabled;
  facts.remote_help_active = remote_help_active(state);
  facts.pairing_in_progress = state.pairing_in_progress.load();

  const PairingOutcome outcome = pairing_gate(facts);
  if (outcome == PairingOutcome::Ignore) return;
  if (outcome != PairingOutcome::Proceed) return reply(outcome);

  bool admitted = false;
  {
    std::lock_guard lock(state.pairing_attempts.mutex);
    admitted = admit_pairing_attempt(state.pairing_attempts.times, state.clocks.steady());
  }
  if (!admitted) return reply(PairingOutcome::RateLimited);
  // The load above was only a snapshot: two sessions may both have seen false. The exchange lets
  // one through, and from here the flag must be cleared by the consent thread or by the catch
  // below.
  if (state.pairing_in_progress.exchange(true)) return reply(PairingOutcome::Busy);

  std::string name = clean_device_name(request->device_name);
  const std::optional<std::uint32_t> requested = requested_grant_seconds(request->grant_minutes);
  {
    std::lock_guard lock(shared.mutex);
    shared.device_name = name;
    shared.model = std::move(request->model);
    // Set before the thread starts; set later, it could overwrite the false that run_consent
    // writes.
    shared.pairing_pending = true;
  }

  // A consent thread of an earlier pairing of this session has ended by now: its answer
  // made the session authorized, and only a later hello can have taken that back.
  if (consent_.joinable()) consent_.join();
  try {
    consent_ = std::thread([job = ConsentJob{session_, std::move(name), requested, &shutdown_}]() mutable {
      proto::set_current_thread_name("vc-consent");
      // Taken before job is moved from, so the handlers can still reach the flag.
      HostState& host = *job.session.state;
      try {
        run_consent(std::move(job));
      } catch (const std::exception& e) {
        host.pairing_in_progress.store(false);
        log(fmt::format("consent failed: {}", e.what()));
      } catch (...) {
        host.pairing_in_progress.store(false);
        log("consent failed");
      }
    });
  } catch (const std::system_error&) {
    // No thread started, so both flags are undone here; otherwise this session would be ignored
    // and others told Busy from then on. The attempt stays counted in the rate window.
    state.pairing_in_progress.store(false);
    {
      std::lock_guard lock(shared.mutex);
      shared.pairing_pending = false;
    }
    reply(PairingOutcome::Busy);
  }
}

}  // namespace pellux::host::session
