// pellux-client pair: the client's half of pairing. The host keeps the decision, and this
// device's key (key_store.h) is what it recognises later; the client keeps the key the host
// proved (known_hosts.h), so that a different computer at the same address is refused.
#include <fmt/format.h>

#include "command_support.h"
#include "known_hosts.h"
#include "msg/codec.h"
#include "session_commands.h"

namespace pellux::client {

std::expected<void, std::string> run_pair(const CommandLine& line, std::ostream& out,
                                          std::ostream& err) {
  auto key = device_key_for(line);
  if (!key) return std::unexpected(key.error());
  auto connection = connect(*line.target, key->key, timeouts_of(line));
  if (!connection) return std::unexpected(connection.error());
  Connection& c = **connection;
  // A pinned host that now proves another key is not paired with anew behind the user's
  // back: forgetting it first is a decision of its own.
  if (auto same = check_host_key(key->file.parent_path(), *line.target, c.host_key()); !same) {
    return std::unexpected(same.error());
  }

  const std::string name = device_name_for(line);
  auto hello = c.hello(proto::ClientHello{.device_name = name,
                                          .model = std::string(kClientModel),
                                          .protocol_version = kProtocolVersion});
  if (!hello) return std::unexpected(hello.error());
  HelloOutcome first = hello_outcome(std::move(*hello), c);
  warn_on_host_id(first, err);
  if (first.hello.authorized) {
    pin_after_pairing(*key, *line.target, c, err);
    out << fmt::format("This device is already paired with {}.\n", first.hello.name);
    print_hello(first, *line.target, out);
    return {};
  }

  out << fmt::format("Pairing with {} (host ID {}{}).\n", first.hello.name, first.computed_host_id,
                     first.host_id_matches ? "" : ", which is NOT the ID it claims");
  out << fmt::format("Compare this number with the one on the computer: {}\n", c.sas());
  const std::chrono::milliseconds wait = wait_of(line, kPairingWait);
  out << fmt::format("Waiting up to {} for the answer on the computer...\n", seconds_text(wait));
  out.flush();  // the user reads this while the program waits

  c.send(proto::MessageKind::Pair,
         proto::to_bytes(proto::to_json(proto::PairRequest{.device_name = name,
                                                           .model = std::string(kClientModel),
                                                           .grant_minutes = line.grant_minutes})));
  auto status_message = c.wait_for(proto::MessageKind::Status, wait);
  if (!status_message) {
    return std::unexpected("pairing: " + status_message.error());
  }
  auto status = proto::parse<proto::StatusReply>(status_message->payload);
  if (!status) return std::unexpected("pairing: unreadable status reply: " + status.error());
  if (!status->ok) {
    std::string text = "pairing refused: " + status->message.value_or("(no message)");
    if (status->code) text += fmt::format(" ({})", *status->code);
    return std::unexpected(text);
  }

  // An allowed pairing is followed by the hello reply with the authorized contents.
  auto reply = c.wait_for(proto::MessageKind::HelloReply, c.timeouts().reply);
  if (!reply) return std::unexpected("pairing accepted, but " + reply.error());
  auto paired = proto::parse<proto::HostHello>(reply->payload);
  if (!paired) return std::unexpected("pairing accepted, but unreadable hello reply: " + paired.error());
  if (!paired->authorized) {
    return std::unexpected(std::string("pairing accepted, but the host's hello says not authorized"));
  }
  pin_after_pairing(*key, *line.target, c, err);
  out << fmt::format("Paired with {}.\n", paired->name);
  print_hello(hello_outcome(std::move(*paired), c), *line.target, out);
  return {};
}

}  // namespace pellux::client
