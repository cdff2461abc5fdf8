// The protocol's error type and its display texts.
#pragma once

#include <string>
#include <string_view>

namespace pellux::proto {

// One error type for the codec, the record layer and the handshake. The display text is
// what peers, logs and tests compare against:
//   Io        "io: {}"          system error text (also time-outs, duplicate/thread failures)
//   Handshake "handshake: {}"   fixed reason, e.g. "commitment mismatch"
//   Decrypt   "decryption failed"
//   Protocol  "protocol: {}"    e.g. "frame length 0", "empty", "nonce space exhausted"
//   Closed    "closed"          end of stream anywhere inside a frame
class ProtoError {
 public:
  enum class Kind { Io, Handshake, Decrypt, Protocol, Closed };

  static ProtoError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
  static ProtoError handshake(std::string reason) { return {Kind::Handshake, std::move(reason)}; }
  static ProtoError decrypt() { return {Kind::Decrypt, {}}; }
  static ProtoError protocol(std::string reason) { return {Kind::Protocol, std::move(reason)}; }
  static ProtoError closed() { return {Kind::Closed, {}}; }

  Kind kind() const { return kind_; }
  // The reason or system text without the variant prefix.
  const std::string& detail() const { return detail_; }
  // The full display text.
  std::string text() const;

  bool operator==(const ProtoError&) const = default;

 private:
  ProtoError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace pellux::proto
