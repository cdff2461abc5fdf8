// Checks a proof line the way a relay does, built independently of the host's code.
#pragma once

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "common/encoding.h"
#include "crypto/crypto.h"
#include "handshake/digits.h"
#include "handshake/labels.h"

namespace pellux::host::relay::testing {

// Whether `line` ({"sig":…,"type":"proof"}) proves `nonce` for the owner of `key`.
inline bool proves(const std::string& line, const proto::crypto::PublicKey& key, const proto::Bytes& nonce) {
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (!json.is_object() || json.value("type", "") != "proof" || !json.contains("sig") || !json["sig"].is_string()) {
    return false;
  }
  const auto sig = proto::base64_decode(json["sig"].get<std::string>());
  if (!sig || sig->size() != 64) return false;
  std::string digits = proto::fingerprint_digits(key);
  std::erase(digits, ' ');
  std::string text(proto::kRelayProofLabel);
  text.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  text += digits;
  std::array<std::uint8_t, 64> signature{};
  std::copy(sig->begin(), sig->end(), signature.begin());
  return proto::crypto::ed25519_verify(key, proto::to_bytes(text), signature);
}

}  // namespace pellux::host::relay::testing
