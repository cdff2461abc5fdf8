#include "relay/relay_rules.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/encoding.h"
#include "handshake/host_signing.h"
#include "log/log.h"

namespace pellux::host::relay {
namespace {

using Json = nlohmann::json;  // std::map order: members in ascending byte order

constexpr std::string_view kSpace = " \t\r\n";

// The DOM builder of Json::parse, keeping the parse error's text instead of throwing it: a
// relay (or anything on the relay's port) can send lines that are not JSON as fast as it
// likes, and an exception per line costs far more than the parse.
class ErrorKeepingParser : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit ErrorKeepingParser(Json& into) : json_sax_dom_parser(into, /*allow_exceptions=*/false) {}

  template <class Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/, const Exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool is_off(std::string_view text) {
  if (text.size() != 3) return false;
  return std::equal(text.begin(), text.end(), "off", [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> relays;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(", ;", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = trim(text.substr(start, end - start));
    if (!piece.empty()) {
      std::string relay(piece);
      if (relay.find(':') == std::string::npos) relay += fmt::format(":{}", kRelayPort);
      relays.push_back(std::move(relay));
    }
    start = end + 1;
  }
  return relays;
}

// The text of a value as the log shows it; strings keep their quotes.
std::string json_text(const Json& value) {
  return log_safe(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

RelayList parse_relay_list(std::string_view relay_address, std::string_view default_relay) {
  std::string_view value = trim(relay_address);
  if (value.empty()) value = trim(default_relay);
  if (is_off(value)) return RelayList{.off = true, .relays = {}};
  return RelayList{.off = false, .relays = split_list(value)};
}

std::vector<std::string> order_relays(const std::vector<ProbeResult>& probes) {
  std::vector<const ProbeResult*> kept;
  for (const ProbeResult& p : probes) {
    if (p.started) kept.push_back(&p);
  }
  const auto time_of = [](const ProbeResult* p) {
    return p->connect_time.value_or(std::chrono::nanoseconds::max());
  };
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const ProbeResult* a, const ProbeResult* b) { return time_of(a) < time_of(b); });
  std::vector<std::string> ordered;
  ordered.reserve(kept.size());
  for (const ProbeResult* p : kept) ordered.push_back(p->relay);
  return ordered;
}

std::string registration_line(std::string_view host_id, const proto::crypto::PublicKey& key) {
  Json line = Json::object();
  line["id"] = std::string(host_id);
  line["key"] = proto::base64_encode(key);
  line["role"] = "host";
  line["v"] = 2;
  return line.dump() + "\n";
}

std::string proof_line(const proto::crypto::Ed25519Key& key, proto::ByteView nonce) {
  Json line = Json::object();
  line["sig"] = proto::base64_encode(proto::relay_proof(key, nonce));
  line["type"] = "proof";
  return line.dump() + "\n";
}

std::expected<ControlMessage, std::string> parse_control_line(std::string_view line) {
  Json message;
  ErrorKeepingParser parser(message);
  if (!Json::sax_parse(line, &parser)) {
    return std::unexpected("protocol: " + log_safe(parser.error()));
  }
  if (!message.is_object()) return Ignored{};
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return Ignored{};
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "challenge") {
    const auto nonce = message.find("nonce");
    if (nonce == message.end() || !nonce->is_string()) return Ignored{};
    auto bytes = proto::base64_decode(nonce->get_ref<const std::string&>());
    if (!bytes) return Ignored{};
    return Challenge{std::move(*bytes)};
  }
  if (kind == "registered") {
    const auto verified = message.find("verified");
    return Registered{verified == message.end() ? std::string("null") : json_text(*verified)};
  }
  if (kind == "ping") return Ping{};
  if (kind == "incoming") {
    const auto session = message.find("session");
    if (session == message.end() || !session->is_string()) return Ignored{};
    return Incoming{session->get<std::string>()};
  }
  if (kind == "error") {
    const auto error = message.find("error");
    return Refused{error == message.end() ? std::string("null") : json_text(*error)};
  }
  return Ignored{};
}

std::expected<void, std::string> LineReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (partial_.size() + piece.size() > max_line_) {
      partial_.clear();
      return std::unexpected(std::string("relay line too long"));
    }
    partial_.append(piece);
    if (end == std::string_view::npos) break;
    lines_.push_back(std::move(partial_));
    partial_.clear();
    bytes.remove_prefix(end + 1);
  }
  return {};
}

std::optional<std::string> LineReader::next() {
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

std::chrono::seconds Backoff::next() {
  const std::chrono::seconds wait = current_;
  current_ = std::min(current_ * 2, kBackoffMax);
  return wait;
}

bool IncomingLimiter::admit(TimePoint now) {
  while (!recent_.empty() && now - recent_.front() >= std::chrono::seconds(1)) recent_.pop_front();
  if (recent_.size() >= per_second_) return false;
  recent_.push_back(now);
  return true;
}

}  // namespace pellux::host::relay
