#include "commands.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include <fmt/format.h>

#include "key_store.h"
#include "loopback_host.h"
#include "msg/codec.h"
#include "platform.h"
#include "session_commands.h"

namespace pellux::client {
namespace {

// Three decimals keep microseconds: 1234567 ns prints as 1.235 ms.
std::string ms_text(std::chrono::nanoseconds d) {
  return fmt::format("{:.3f} ms", static_cast<double>(d.count()) / 1e6);
}

// Returns the code it is given, so a caller can report and leave in a single return statement.
int fail(std::ostream& err, std::string_view reason, int code = kExitFailure) {
  err << "pellux-client: " << reason << "\n";
  return code;
}

// Runs hello and ping against an in-process host side and checks what both sides saw.
std::expected<void, std::string> selftest(const CommandLine& line, std::ostream& out,
                                          std::ostream& err) {
  // Declared outside the branch so that the temporary folder lasts until the self-test returns.
  // Inside it, the folder object would be gone before the key is loaded from there. It also tells
  // the report below whether the key is temporary.
  std::optional<TempDir> temp;
  std::filesystem::path dir;
  if (line.config_dir) {
    dir = *line.config_dir;
  } else {
    // A throw-away identity: the self-test never touches the user's own device key.
    auto made = TempDir::create("pellux-client-selftest");
    if (!made) return std::unexpected(made.error());
    temp.emplace(std::move(*made));
    dir = temp->path();
  }
  auto key = load_or_create_device_key(dir);
  if (!key) return std::unexpected(key.error());

  std::string name = host_name();
  if (name.empty()) name = "pellux-selftest";
  auto host = LoopbackHost::start(name);
  if (!host) return std::unexpected(host.error());
  // start takes no port, so the one in use has to be asked for.
  const Endpoint endpoint{"127.0.0.1", (*host)->port()};
  out << fmt::format("selftest: host side listening on {}\n", to_string(endpoint));
  out << fmt::format("selftest: device key {}{}\n", key->file.string(),
                     temp ? " (temporary)" : "");

  const Timeouts timeouts = timeouts_of(line);
  auto hello = run_hello(endpoint, key->key, device_name_for(line), timeouts, out, err);
  if (!hello) return std::unexpected("hello: " + hello.error());
  // Compares the record parsed from the reply with the host's own, which also covers the way
  // through JSON and back.
  if (hello->hello != (*host)->hello()) {
    return std::unexpected("hello: the reply differs from the HostHello the host sent");
  }
  if (!hello->host_id_matches) {
    return std::unexpected("hello: the host ID does not match the host key");
  }
  auto sessions = (*host)->sessions();
  if (sessions.empty()) return std::unexpected(std::string("the host saw no handshake"));
  // The SAS comes from the handshake, so it can only be compared within one connection. This look
  // comes before run_ping opens a second one, when the first session is the one that hello made.
  if (sessions.front().sas != hello->sas) {
    return std::unexpected(fmt::format("SAS differs: client {}, host {}", hello->sas,
                                       sessions.front().sas));
  }
  // Checks the other direction: the key the host saw in the handshake must be the one this client
  // loaded.
  if (sessions.front().client_key != key->key.public_key()) {
    return std::unexpected(std::string("the host saw a different device key"));
  }

  // The largest ping a host answers, so the echo covers a full-size payload.
  auto rtts = run_ping(endpoint, key->key, kMaxPingSize, 3, timeouts, out);
  if (!rtts) return std::unexpected("ping: " + rtts.error());

  (*host)->stop();
  // Asked only after both runs and the stop, so an error on the host side fails the test even if
  // the client got good replies. Only the first error is reported.
  if (auto errors = (*host)->errors(); !errors.empty()) {
    return std::unexpected("host side: " + errors.front());
  }
  out << fmt::format("selftest: both sides show {} and the host saw this device's key\n",
                     hello->sas);
  return {};
}

}  // namespace

// An unpaired device or a host ID that does not match still counts as success here; callers that
// care must look at the outcome, as selftest does.
std::expected<HelloOutcome, std::string> run_hello(const Endpoint& endpoint,
                                                   const proto::crypto::Ed25519Key& device_key,
                                                   const std::string& device_name,
                                                   const Timeouts& timeouts, std::ostream& out,
                                                   std::ostream& err) {
  auto connection = connect(endpoint, device_key, timeouts);
  if (!connection) return std::unexpected(connection.error());
  auto hello = (*connection)->hello(proto::ClientHello{.device_name = device_name,
                                                       .model = std::string(kClientModel),
                                                       .protocol_version = kProtocolVersion});
  if (!hello) return std::unexpected(hello.error());

  // The outcome holds its own ID and SAS, so it stays usable after the connection closes at the
  // end of this function.
  HelloOutcome outcome = hello_outcome(std::move(*hello), **connection);
  print_hello(outcome, endpoint, out);
  warn_on_host_id(outcome, err);
  return outcome;
}

// All pings share one connection. The first one that fails ends the run with its error, and no
// summary is printed. `size` may not exceed kMaxPingSize, or the first ping is refused before it
// is sent.
std::expected<std::vector<std::chrono::nanoseconds>, std::string> run_ping(
    const Endpoint& endpoint, const proto::crypto::Ed25519Key& device_key, std::size_t size,
    unsigned count, const Timeouts& timeouts, std::ostream& out) {
  auto connection = connect(endpoint, device_key, timeouts);
  if (!connection) return std::unexpected(connection.error());
  out << fmt::format("PING {}: {} bytes\n", to_string(endpoint), size);
  std::vector<std::chrono::nanoseconds> rtts;
  proto::Bytes payload(size);
  for (unsigned i = 1; i <= count; ++i) {
    // Fresh bytes per ping, so a late pong of an earlier ping cannot pass as this one's.
    proto::crypto::random_bytes(payload);
    auto rtt = (*connection)->ping(payload);
    if (!rtt) return std::unexpected(rtt.error());
    rtts.push_back(*rtt);
    out << fmt::format("pong {}: {} bytes, {}\n", i, size, ms_text(*rtt));
  }
  // Needs a `count` of at least 1: with no round trips there is no minimum to read, and the
  // average would divide by zero.
  auto [min, max] = std::minmax_element(rtts.begin(), rtts.end());
  auto total = std::accumulate(rtts.begin(), rtts.end(), std::chrono::nanoseconds{0});
  // The average is whole nanoseconds, rounded down: 10 ns over 3 pings gives 3 ns. Both counts are
  // equal here, since a missing pong has already returned.
  out << fmt::format("{} pings, {} pongs: min {}, average {}, max {}\n", count, rtts.size(),
                     ms_text(*min), ms_text(total / static_cast<long>(rtts.size())),
                     ms_text(*max));
  return rtts;
}

int run_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  auto line = parse_command_line(args);
  // A command line that cannot be read has an exit code of its own, so scripts can tell it from a
  // failed command.
  if (!line) {
    return fail(err, fmt::format("{} (see `pellux-client help`)", line.error()), kExitUsage);
  }
  switch (line->command) {
    case Command::Help:
      out << usage_text();
      return kExitOk;
    case Command::Hello: {
      auto key = device_key_for(*line);
      if (!key) return fail(err, key.error());
      auto hello = run_hello(*line->target, key->key, device_name_for(*line), timeouts_of(*line),
                             out, err);
      return hello ? kExitOk : fail(err, hello.error());
    }
    case Command::Ping: {
      auto key = device_key_for(*line);
      if (!key) return fail(err, key.error());
      auto rtts = run_ping(*line->target, key->key, line->ping_size, line->ping_count,
                           timeouts_of(*line), out);
      return rtts ? kExitOk : fail(err, rtts.error());
    }
    case Command::Pair:
    case Command::Stream:
    case Command::Input:
    case Command::SendFile:
    case Command::Clip:
    case Command::Ai:
    case Command::Wake:
    case Command::Tunnel:
    case Command::Forget: {
      auto result = run_session_command(*line, out, err);
      // Flushed before a failure is written to `err`, so on a shared terminal the partial report
      // stands above the reason.
      out.flush();
      return result ? kExitOk : fail(err, result.error());
    }
    case Command::Selftest: {
      auto result = selftest(*line, out, err);
      // Prints its own FAILED line in place of the usual one from fail, matching the "selftest:"
      // lines of the report.
      if (!result) {
        out.flush();
        err << "selftest: FAILED: " << result.error() << "\n";
        return kExitFailure;
      }
      out << "selftest: ok\n";
      return kExitOk;
    }
  }
  // Each case above returns, so this is reached only by a value without a case. Leaving out a
  // default lets the compiler warn when a new Command is not handled.
  return kExitUsage;
}

}  // namespace pellux::client
