/*
 * Carries out the text commands with which a test steers and inspects a running host.
 * Control::handle cuts a line at its first space and compares the command with each known name in
 * turn; the matching branch acts and returns its answer. Changes go to the host state, the fake
 * platform or the shared clock, and reports are read back from the same objects. Bad arguments are
 * answered with an error before anything is changed.
 */
#include "control.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "msg/codec.h"
#include "session/remote_help.h"

namespace pellux::e2e {
namespace {

// Only the exact lower-case words count; the empty result keeps a mistyped word apart from a valid
// "off".
std::optional<bool> on_off(std::string_view text) {
  if (text == "on") return true;
  if (text == "off") return false;
  return std::nullopt;
}

// VmHWM and VmRSS of this process in KiB (Linux /proc), 0 when unreadable.
std::pair<std::uint64_t, std::uint64_t> memory_kib() {
  // Each line gets its own string stream, so a line whose second field is not a number cannot
  // spoil the next. "VmHWM:  1234 kB" yields the name with its colon and 1234.
  std::ifstream status("/proc/self/status");
  std::string line;
  std::uint64_t hwm = 0, rss = 0;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string name;
    std::uint64_t value = 0;
    fields >> name >> value;
    if (name == "VmHWM:") hwm = value;
    if (name == "VmRSS:") rss = value;
  }
  return {hwm, rss};
}

}  // namespace

void apply_consent(host::test_support::FakePlatform& fake, const ConsentScript& consent) {
  if (!consent) {
    fake.hold_consent(true);
    return;
  }
  // The answer is set before the hold is lifted, so a dialog that was kept waiting cannot be let
  // go with the previous answer.
  fake.set_consent_answer(*consent);
  fake.hold_consent(false);
}

std::string Control::handle(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto space = line.find(' ');
  const std::string_view command = line.substr(0, space);
  // Everything after the first space is kept as it is: "copy a b" copies "a b", and a command
  // without a space gets an empty argument.
  const std::string_view arg = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
  auto& fake = platform_->fake();

  if (command == "advance") {
    std::int64_t seconds = 0;
    auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), seconds);
    // The number must fill the whole argument: "12s" stops early, "-5" is negative and an overflow
    // sets ec, so all three are refused. Refusing negatives keeps the clock offset from shrinking.
    if (arg.empty() || ec != std::errc{} || end != arg.data() + arg.size() || seconds < 0) {
      return "error advance takes whole seconds\n";
    }
    clock_->advance(seconds);
    // Runs after the clock has moved, so that it sees the new time, and before the answer, so that
    // a test reading "ok" finds the expiry work done.
    host::session::expire_tick(*state_);
    return fmt::format("ok unix={}\n", clock_->unix_now());
  }
  if (command == "consent") {
    auto consent = parse_consent(arg);
    // This tests whether parsing failed. A script that parsed but holds no answer passes on to
    // apply_consent, which then keeps dialogs open.
    if (!consent) return "error " + consent.error() + "\n";
    apply_consent(fake, *consent);
    return "ok\n";
  }
  if (command == "receive-files" || command == "pairing" || command == "sync-clipboard") {
    auto value = on_off(arg);
    if (!value) return fmt::format("error {} takes on or off\n", command);
    state_->settings->update([&](host::store::Settings& s) {
      if (command == "receive-files") s.receive_files = *value;
      if (command == "pairing") s.pairing_enabled = *value;
      if (command == "sync-clipboard") s.sync_clipboard = *value;
    });
    return "ok\n";
  }
  if (command == "pair") {
    auto paired = parse_pre_paired(arg);
    if (!paired) return "error " + paired.error() + "\n";
    std::optional<std::int64_t> expires;
    // The expiry is taken from the test clock, so "advance" can reach it: 60 seconds given at 1000
    // expire at 1060. Without seconds it stays empty.
    if (paired->seconds) expires = clock_->unix_now() + *paired->seconds;
    state_->settings->add_device({paired->client_id, "Paired by the test", expires});
    return "ok\n";
  }
  if (command == "copy") {
    fake.user_copies_text(std::string(arg));
    return "ok\n";
  }
  if (command == "status") {
    return fmt::format("ok sessions={} pipelines={} frames={} locks={}\n", state_->sessions.size(),
                       fake.running_pipelines(), fake.frames_sent(), fake.lock_calls());
  }
  if (command == "sinks") {
    const SinkReport r = platform_->sinks();
    return fmt::format("ok sinks={} queued={} max={}\n", r.sinks, r.queued_total, r.queued_max);
  }
  if (command == "notifications") {
    std::string out;
    const auto texts = fake.notifications();
    for (const auto& t : texts) out += "notification " + t + "\n";
    return out + fmt::format("ok {}\n", texts.size());
  }
  if (command == "injected") {
    std::string out;
    const auto calls = fake.injector_calls();
    for (const auto& call : calls) {
      using namespace host::test_support::injector_call;
      if (const auto* inject = std::get_if<Inject>(&call.call)) {
        out += fmt::format("event {} {}\n", call.injector, proto::to_json(inject->event));
      } else if (std::holds_alternative<ReleaseAll>(call.call)) {
        out += fmt::format("release-all {}\n", call.injector);
      } else {
        // The last branch assumes SetTarget; std::get would throw if the variant held another kind
        // of call.
        out += fmt::format("target {} {}\n", call.injector, std::get<SetTarget>(call.call).display.id);
      }
    }
    return out + fmt::format("ok {}\n", calls.size());
  }
  if (command == "clipboard") {
    // Text is looked at first, so an image is reported only when there is no text, and then only
    // by its size.
    if (auto text = fake.clipboard_text()) return fmt::format("text {}\nok\n", *text);
    if (auto image = fake.clipboard_image()) return fmt::format("image {}\nok\n", image->size());
    return "ok\n";
  }
  if (command == "memory") {
    const auto [hwm, rss] = memory_kib();
    return fmt::format("ok vmhwm_kib={} vmrss_kib={}\n", hwm, rss);
  }
  // An empty line also ends up here, as an unknown command with an empty name.
  return fmt::format("error unknown command `{}`\n", command);
}

}  // namespace pellux::e2e
