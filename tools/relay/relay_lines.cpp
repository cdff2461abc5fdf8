#include "relay_lines.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "common/encoding.h"
#include "handshake/digits.h"
#include "handshake/labels.h"

namespace pellux::relay {
namespace {

using Json = nlohmann::json;  // members in ascending byte order, as the host writes its own

std::optional<Json> object_of(std::string_view line) {
  Json json = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

const std::string* string_member(const Json& json, const char* name) {
  const auto it = json.find(name);
  if (it == json.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::string dumped(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

}  // namespace

std::optional<std::string> normalise_host_id(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c != ' ' && c != '-') {
      return std::nullopt;
    }
  }
  if (digits.size() != 12) return std::nullopt;
  return digits.substr(0, 4) + " " + digits.substr(4, 4) + " " + digits.substr(8, 4);
}

std::expected<FirstLine, std::string_view> parse_first_line(std::string_view line) {
  const auto json = object_of(line);
  if (!json) return std::unexpected(code::kBadRequest);
  const std::string* role = string_member(*json, "role");
  if (role == nullptr) return std::unexpected(code::kBadRequest);

  if (*role == "host") {
    const std::string* id = string_member(*json, "id");
    const std::string* key_text = string_member(*json, "key");
    if (id == nullptr || key_text == nullptr) return std::unexpected(code::kBadRequest);
    const auto key = proto::base64_decode(*key_text);
    if (!key || key->size() != 32) return std::unexpected(code::kBadKey);
    HostRegistration registration;
    std::copy(key->begin(), key->end(), registration.key.begin());
    if (!proto::crypto::ed25519_is_valid_public(registration.key)) return std::unexpected(code::kBadKey);
    // The host ID is the key's: a host that names any other ID is refused before any
    // challenge, so no relay state is ever keyed by an ID its sender cannot own.
    registration.host_id = proto::fingerprint_digits(registration.key);
    if (normalise_host_id(*id) != registration.host_id) return std::unexpected(code::kIdMismatch);
    registration.key_text = *key_text;
    return registration;
  }
  if (*role == "host-data") {
    const std::string* session = string_member(*json, "session");
    if (session == nullptr || session->empty() || session->size() > 128) return std::unexpected(code::kBadRequest);
    return HostData{*session};
  }
  if (*role == "client") {
    const std::string* host = string_member(*json, "host");
    if (host == nullptr) return std::unexpected(code::kBadRequest);
    auto id = normalise_host_id(*host);
    if (!id) return std::unexpected(code::kBadRequest);
    return ClientRequest{std::move(*id)};
  }
  if (*role == "status") return StatusRequest{};
  return std::unexpected(code::kBadRequest);
}

std::string challenge_line(proto::ByteView nonce) {
  Json line = Json::object();
  line["nonce"] = proto::base64_encode(nonce);
  line["type"] = "challenge";
  return dumped(line);
}

std::expected<void, std::string_view> check_proof(std::string_view line, const proto::crypto::PublicKey& key,
                                                  proto::ByteView nonce) {
  const auto json = object_of(line);
  if (!json) return std::unexpected(code::kBadRequest);
  const std::string* type = string_member(*json, "type");
  const std::string* sig_text = string_member(*json, "sig");
  if (type == nullptr || *type != "proof" || sig_text == nullptr) return std::unexpected(code::kBadRequest);
  const auto sig = proto::base64_decode(*sig_text);
  if (!sig || sig->size() != 64) return std::unexpected(code::kBadProof);

  std::string digits = proto::fingerprint_digits(key);
  std::erase(digits, ' ');
  proto::Bytes message;
  proto::append(message, proto::as_bytes(proto::kRelayProofLabel));
  proto::append(message, nonce);
  proto::append(message, proto::as_bytes(digits));
  std::array<std::uint8_t, 64> signature{};
  std::copy(sig->begin(), sig->end(), signature.begin());
  if (!proto::crypto::ed25519_verify(key, message, signature)) return std::unexpected(code::kBadProof);
  return {};
}

std::string error_line(std::string_view error) {
  Json line = Json::object();
  line["error"] = std::string(error);
  line["ok"] = false;
  line["type"] = "error";
  return dumped(line);
}

std::string redirect_line(std::string_view relay) {
  Json line = Json::object();
  line["error"] = "redirect";
  line["ok"] = false;
  line["relay"] = std::string(relay);
  line["type"] = "error";
  return dumped(line);
}

std::string ok_line() { return "{\"ok\":true}\n"; }
std::string ping_line() { return "{\"type\":\"ping\"}\n"; }
std::string registered_line() { return "{\"type\":\"registered\",\"verified\":true}\n"; }

std::string incoming_line(std::string_view session) {
  Json line = Json::object();
  line["session"] = std::string(session);
  line["type"] = "incoming";
  return dumped(line);
}

std::optional<std::string> line_type(std::string_view line) {
  const auto json = object_of(line);
  if (!json) return std::nullopt;
  const std::string* type = string_member(*json, "type");
  if (type == nullptr) return std::nullopt;
  return *type;
}

}  // namespace pellux::relay
