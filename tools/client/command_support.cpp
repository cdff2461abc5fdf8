/*
 * Turns a parsed command line into the settings, device key and open session that a command works
 * with, and formats the host's answers for the user. A session is built in a fixed order: load the
 * device key, connect, compare the host key with its pin, say hello, require authorization, then
 * pin. With --direct, that first session is handed to a DirectPath, and a second handshake and
 * hello run over the path's local bridge. Failures come back as text for the caller to print;
 * warnings go straight to `err` and do not stop the command.
 */
#include "command_support.h"

#include <filesystem>

#include <fmt/format.h>

#include "direct_path.h"
#include "helper_process.h"
#include "known_hosts.h"

#include "msg/codec.h"
#include "platform.h"

namespace pellux::client {
namespace {

std::string join_or(const std::vector<std::string>& items, std::string_view none) {
  if (items.empty()) return std::string(none);
  return fmt::format("{}", fmt::join(items, ", "));
}

}  // namespace

Timeouts timeouts_of(const CommandLine& line) {
  Timeouts t;
  // One --timeout sets both limits, but each step still counts its own: with 5 s, connecting may
  // take 5 s and the handshake after it another 5 s. Without the option the defaults of Timeouts
  // stay.
  if (line.timeout) t.connect = t.reply = *line.timeout;
  return t;
}

std::chrono::milliseconds wait_of(const CommandLine& line, std::chrono::milliseconds fallback) {
  return line.timeout.value_or(fallback);
}

std::expected<std::filesystem::path, std::string> config_dir_for(const CommandLine& line) {
  // A given folder is used without looking up the default, so a failure to find the default cannot
  // matter then.
  if (line.config_dir) return *line.config_dir;
  return default_config_dir(process_env);
}

std::expected<DeviceKey, std::string> device_key_for(const CommandLine& line) {
  auto dir = config_dir_for(line);
  if (!dir) return std::unexpected(dir.error());
  return load_or_create_device_key(*dir);
}

// Returns nothing because a missing pin does not undo the pairing: the user gets a warning and the
// command continues.
void pin_after_pairing(const DeviceKey& key, const Endpoint& endpoint, const Connection& connection,
                       std::ostream& err) {
  // Pins live in the same folder as the device key, so a --config folder carries both.
  const std::filesystem::path config = key.file.parent_path();
  // The result has three cases: an error if the pins cannot be read, an empty value if there is no
  // pin for this endpoint, or the pinned key. Only an equal key returns early, which spares a
  // write at each connection.
  auto pinned = pinned_host_key(config, endpoint);
  if (pinned && *pinned && **pinned == connection.host_key()) return;
  // If the pins could not be read, nothing is written, and the read error becomes the reason in
  // the warning below.
  auto done = pinned ? pin_host_key(config, endpoint, connection.host_key())
                     : std::expected<void, std::string>(std::unexpected(pinned.error()));
  if (!done) {
    err << fmt::format("pellux-client: WARNING: the host key of {} could not be pinned: {}\n",
                       to_string(endpoint), done.error());
  }
}

// Falls back from --name to the computer's name, and to the client model if the system gives an
// empty one.
std::string device_name_for(const CommandLine& line) {
  if (line.name) return *line.name;
  std::string name = host_name();
  return name.empty() ? std::string(kClientModel) : name;
}

std::string display_line(const proto::DisplayInfo& d) {
  // {:g} drops zeros that say nothing: a rate of 60.0 prints as 60, while 59.94 stays 59.94.
  return fmt::format("#{} {} {}x{} ({:g}x{:g} points) {:g} Hz{}", d.id, d.name, d.pixel_width,
                     d.pixel_height, d.point_width, d.point_height, d.refresh_rate,
                     d.is_main ? ", main" : "");
}

HelloOutcome hello_outcome(proto::HostHello hello, const Connection& connection) {
  HelloOutcome outcome{.hello = std::move(hello),
                       .computed_host_id = connection.host_id(),
                       .sas = connection.sas()};
  // Compares through `outcome` because `hello` has been moved from by now. The left side is the
  // text the host sent, the right side the fingerprint of its key.
  outcome.host_id_matches = outcome.hello.host_id == outcome.computed_host_id;
  return outcome;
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
  // An absent list means the host did not send the field, which differs from an empty list: the
  // first prints "not reported", the second "none". The MAC address line below is left out
  // altogether when absent.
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

void warn_on_host_id(const HelloOutcome& outcome, std::ostream& err) {
  if (outcome.host_id_matches) return;
  // The key is what the handshake proved; the claimed ID is only text the host sent.
  err << fmt::format(
      "pellux-client: WARNING: the host calls itself {} but its key gives the host ID {}; "
      "this may not be the computer you mean, so do not pair with it unless you know why\n",
      outcome.hello.host_id, outcome.computed_host_id);
}

namespace {

// How long the direct path may take to open: the direct peer gives up after 20 s.
constexpr std::chrono::milliseconds kDirectOpenWait = std::chrono::seconds(25);

// Takes over the first session. Its connection moves into the path, while its hello stays here to
// be compared with the one that comes back over the path.
std::expected<AuthorizedSession, std::string> open_direct(const CommandLine& line, AuthorizedSession first,
                                                          std::ostream& err) {
  std::filesystem::path program;
  if (line.direct_peer) {
    program = *line.direct_peer;
  } else if (auto found = default_direct_peer()) {
    program = *found;
  } else {
    return std::unexpected(std::string("--direct needs pellux-direct-peer: give --direct-peer PATH"));
  }
  auto path = DirectPath::open(std::move(first.connection), first.hello, program, wait_of(line, kDirectOpenWait));
  if (!path) return std::unexpected(path.error());
  auto key = device_key_for(line);
  if (!key) return std::unexpected(key.error());
  // The bridge is an ordinary endpoint to connect, so a complete second handshake with the same
  // device key runs through it.
  auto connection = connect((*path)->bridge(), key->key, timeouts_of(line));
  if (!connection) return std::unexpected("over the direct path: " + connection.error());
  auto hello = (*connection)->hello(proto::ClientHello{.device_name = device_name_for(line),
                                                       .model = std::string(kClientModel),
                                                       .protocol_version = kProtocolVersion});
  if (!hello) return std::unexpected("over the direct path: " + hello.error());
  warn_on_host_id(hello_outcome(*hello, **connection), err);
  if (!hello->authorized) return std::unexpected(std::string("over the direct path: the host did not authorize this device"));
  if (hello->host_id != first.hello.host_id) {
    return std::unexpected(std::string("over the direct path: another host answered"));
  }
  // Members are destroyed in reverse order of declaration, so `connection` closes while `direct`,
  // the path beneath it, still exists. Keep that order in AuthorizedSession.
  return AuthorizedSession{std::shared_ptr<DirectPath>(std::move(*path)), std::move(*connection), std::move(*hello)};
}

}  // namespace

std::expected<AuthorizedSession, std::string> open_authorized(const CommandLine& line,
                                                              std::ostream& err) {
  auto key = device_key_for(line);
  if (!key) return std::unexpected(key.error());
  auto connection = connect(*line.target, key->key, timeouts_of(line));
  if (!connection) return std::unexpected(connection.error());
  // Comes before hello, so a host whose key fails the check is never sent this device's name.
  if (auto same = check_host_key(key->file.parent_path(), *line.target, (*connection)->host_key());
      !same) {
    return std::unexpected(same.error());
  }
  auto hello = (*connection)->hello(proto::ClientHello{.device_name = device_name_for(line),
                                                       .model = std::string(kClientModel),
                                                       .protocol_version = kProtocolVersion});
  if (!hello) return std::unexpected(hello.error());
  // Comes before the authorization test, so a user about to follow the advice to pair sees the
  // warning first.
  warn_on_host_id(hello_outcome(*hello, **connection), err);
  if (!hello->authorized) {
    const std::string target = to_string(*line.target);
    // A host ignores everything else from a device it does not know, so going on would
    // only end in time-outs.
    return std::unexpected(fmt::format(
        "this device is not paired with {}; pair it first with `pellux-client pair {}`", target,
        target));
  }
  // A device paired before pins existed (or by hand) is pinned at its first authorized
  // connection; check_host_key above found no pin for it.
  pin_after_pairing(*key, *line.target, **connection, err);
  // Pinning has to come before this line, which moves the connection away. A null `direct` in the
  // session means that no direct path lies under it.
  if (line.direct) return open_direct(line, AuthorizedSession{nullptr, std::move(*connection), std::move(*hello)}, err);
  return AuthorizedSession{nullptr, std::move(*connection), std::move(*hello)};
}

}  // namespace pellux::client
