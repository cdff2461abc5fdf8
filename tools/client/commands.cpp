#include "commands.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include <fmt/format.h>

#include "key_store.h"
#include "loopback_host.h"
#include "msg/codec.h"
#include "platform.h"

namespace pellux::client {
namespace {

std::string join_or(const std::vector<std::string>& items, std::string_view none) {
  if (items.empty()) return std::string(none);
  return fmt::format("{}", fmt::join(items, ", "));
}

std::string display_line(const proto::DisplayInfo& d) {
  return fmt::format("#{} {} {}x{} ({:g}x{:g} points) {:g} Hz{}", d.id, d.name, d.pixel_width,
                     d.pixel_height, d.point_width, d.point_height, d.refresh_rate,
                     d.is_main ? ", main" : "");
}

void print_hello(const HelloOutcome& o, const Endpoint& endpoint, std::ostream& out) {
  const proto::HostHello& h = o.hello;
  out << fmt::format("Connected to {}\n", to_string(endpoint));
  out << fmt::format("  name:          {}\n", h.name);
  out << fmt::format("  host ID:       {}\n", h.host_id);
  out << fmt::format("  OS:            {}\n", h.os);
  out << fmt::format("  authorized:    {}\n",
                     h.authorized ? "yes" : "no (this device is not paired with the host)");
  if (h.displays.empty()) {
    out << "  displays:      none\n";
  } else {
    out << "  displays:\n";
    for (const auto& d : h.displays) out << "    " << display_line(d) << "\n";
  }
  out << fmt::format("  capabilities:  {}\n", join_or(h.capabilities, "none"));
  out << fmt::format("  addresses:     {}\n",
                     h.addresses ? join_or(*h.addresses, "none") : "not reported");
  if (h.mac_addresses) {
    out << fmt::format("  MAC addresses: {}\n", join_or(*h.mac_addresses, "none"));
  }
  out << fmt::format("  protocol:      {}\n", h.protocol_version);
  out << fmt::format("Host ID computed from the host key: {}{}\n", o.computed_host_id,
                     o.host_id_matches ? " (matches)" : " (DOES NOT MATCH)");
  out << fmt::format("Compare this number with the one on the computer: {}\n", o.sas);
}

std::string ms_text(std::chrono::nanoseconds d) {
  return fmt::format("{:.3f} ms", static_cast<double>(d.count()) / 1e6);
}

Timeouts timeouts_of(const CommandLine& line) {
  Timeouts t;
  if (line.timeout) t.connect = t.reply = *line.timeout;
  return t;
}

std::expected<DeviceKey, std::string> device_key_for(const CommandLine& line) {
  std::filesystem::path dir;
  if (line.config_dir) {
    dir = *line.config_dir;
  } else {
    auto found = default_config_dir(process_env);
    if (!found) return std::unexpected(found.error());
    dir = std::move(*found);
  }
  return load_or_create_device_key(dir);
}

std::string device_name_for(const CommandLine& line) {
  if (line.name) return *line.name;
  std::string name = host_name();
  return name.empty() ? std::string(kClientModel) : name;
}

int fail(std::ostream& err, std::string_view reason, int code = kExitFailure) {
  err << "pellux-client: " << reason << "\n";
  return code;
}

// Runs hello and ping against an in-process host side and checks what both sides saw.
std::expected<void, std::string> selftest(const CommandLine& line, std::ostream& out,
                                          std::ostream& err) {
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
  const Endpoint endpoint{"127.0.0.1", (*host)->port()};
  out << fmt::format("selftest: host side listening on {}\n", to_string(endpoint));
  out << fmt::format("selftest: device key {}{}\n", key->file.string(),
                     temp ? " (temporary)" : "");

  const Timeouts timeouts = timeouts_of(line);
  auto hello = run_hello(endpoint, key->key, device_name_for(line), timeouts, out, err);
  if (!hello) return std::unexpected("hello: " + hello.error());
  if (hello->hello != (*host)->hello()) {
    return std::unexpected("hello: the reply differs from the HostHello the host sent");
  }
  if (!hello->host_id_matches) {
    return std::unexpected("hello: the host ID does not match the host key");
  }
  auto sessions = (*host)->sessions();
  if (sessions.empty()) return std::unexpected(std::string("the host saw no handshake"));
  if (sessions.front().sas != hello->sas) {
    return std::unexpected(fmt::format("SAS differs: client {}, host {}", hello->sas,
                                       sessions.front().sas));
  }
  if (sessions.front().client_key != key->key.public_key()) {
    return std::unexpected(std::string("the host saw a different device key"));
  }

  // The largest ping a host answers, so the echo covers a full-size payload.
  auto rtts = run_ping(endpoint, key->key, kMaxPingSize, 3, timeouts, out);
  if (!rtts) return std::unexpected("ping: " + rtts.error());

  (*host)->stop();
  if (auto errors = (*host)->errors(); !errors.empty()) {
    return std::unexpected("host side: " + errors.front());
  }
  out << fmt::format("selftest: both sides show {} and the host saw this device's key\n",
                     hello->sas);
  return {};
}

}  // namespace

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

  HelloOutcome outcome{.hello = std::move(*hello),
                       .computed_host_id = (*connection)->host_id(),
                       .sas = (*connection)->sas()};
  outcome.host_id_matches = outcome.hello.host_id == outcome.computed_host_id;
  print_hello(outcome, endpoint, out);
  if (!outcome.host_id_matches) {
    // The key is what the handshake proved; the claimed ID is only text the host sent.
    err << fmt::format(
        "pellux-client: WARNING: the host calls itself {} but its key gives the host ID {}; "
        "this may not be the computer you mean, so do not pair with it unless you know why\n",
        outcome.hello.host_id, outcome.computed_host_id);
  }
  return outcome;
}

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
  auto [min, max] = std::minmax_element(rtts.begin(), rtts.end());
  auto total = std::accumulate(rtts.begin(), rtts.end(), std::chrono::nanoseconds{0});
  out << fmt::format("{} pings, {} pongs: min {}, average {}, max {}\n", count, rtts.size(),
                     ms_text(*min), ms_text(total / static_cast<long>(rtts.size())),
                     ms_text(*max));
  return rtts;
}

int run_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  auto line = parse_command_line(args);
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
    case Command::Selftest: {
      auto result = selftest(*line, out, err);
      if (!result) {
        out.flush();
        err << "selftest: FAILED: " << result.error() << "\n";
        return kExitFailure;
      }
      out << "selftest: ok\n";
      return kExitOk;
    }
  }
  return kExitUsage;
}

}  // namespace pellux::client
