// The two sides a relay serves, as blocking loopback sockets: a host (registration, proof,
// data connections) and a client. Every read has a guard time, so a broken relay fails a
// test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/encoding.h"
#include "crypto/crypto.h"
#include "frame/socket.h"
#include "handshake/digits.h"
#include "handshake/host_signing.h"

namespace pellux::relay::testing {

using namespace std::chrono_literals;
// dial sets this as the receive timeout, so it bounds one recv_some call and not a whole line:
// get_line reads byte by byte, and the wait starts anew with each byte.
inline constexpr std::chrono::milliseconds kGuard{10'000};

// The seed is 32 copies of fill, so the same number gives the same key in each run, and two hosts
// in a test need two different numbers.
inline proto::crypto::Ed25519Key key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return proto::crypto::Ed25519Key::from_seed(seed);
}

inline std::string host_id_of(const proto::crypto::Ed25519Key& key) { return proto::fingerprint_digits(key.public_key()); }

// A failed connect is recorded as a non-fatal failure and gives back an empty socket, so the
// calling test keeps running.
inline proto::Socket dial(std::uint16_t port) {
  auto s = proto::tcp_connect("127.0.0.1", port, 5s);
  EXPECT_TRUE(s.has_value());
  if (!s) return {};
  (void)s->set_recv_timeout(kGuard);
  return std::move(*s);
}

inline void put(proto::Socket& s, std::string_view text) { (void)s.send_all(proto::to_bytes(text)); }

// One line without its "\n"; "<eof>" or "<error: …>" when none came.
inline std::string get_line(proto::Socket& s) {
  std::string line;
  for (;;) {
    std::uint8_t byte = 0;
    // Read one byte at a time so that nothing after the newline is consumed; bytes that follow
    // stay in the socket for get_bytes or the next get_line.
    auto n = s.recv_some(std::span<std::uint8_t>(&byte, 1));
    if (!n) return "<error: " + n.error().text() + ">";
    if (*n == 0) return line.empty() ? "<eof>" : line;
    if (byte == '\n') return line;
    line.push_back(static_cast<char>(byte));
  }
}

// Exactly `size` bytes, or fewer when the stream ended.
inline std::string get_bytes(proto::Socket& s, std::size_t size) {
  std::string out;
  std::array<std::uint8_t, 16384> buffer{};
  while (out.size() < size) {
    // The request is capped at what is still missing: with size 20000 a full first read takes
    // 16384 bytes and the next asks for 3616, leaving later data unread.
    auto n = s.recv_some(std::span<std::uint8_t>(buffer.data(), std::min(buffer.size(), size - out.size())));
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  return out;
}

inline std::string json_member(const std::string& line, const char* name) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains(name)) return "<none>";
  return j[name].is_string() ? j[name].get<std::string>() : j[name].dump();
}

inline std::string registration(const proto::crypto::Ed25519Key& key, std::string_view id) {
  nlohmann::json j = nlohmann::json::object();
  j["id"] = std::string(id);
  j["key"] = proto::base64_encode(key.public_key());
  j["role"] = "host";
  j["v"] = 2;
  return j.dump() + "\n";
}

// Takes the challenge line as received. Without a readable nonce it fails the test but still
// returns a line, so that the exchange goes on.
inline std::string proof_for(const proto::crypto::Ed25519Key& key, const std::string& challenge) {
  auto nonce = proto::base64_decode(json_member(challenge, "nonce"));
  EXPECT_TRUE(nonce.has_value()) << challenge;
  if (!nonce) return "{}\n";
  nlohmann::json j = nlohmann::json::object();
  j["sig"] = proto::base64_encode(proto::relay_proof(key, *nonce));
  j["type"] = "proof";
  return j.dump() + "\n";
}

// A registered host's control connection.
struct HostSide {
  proto::Socket control;
  std::string challenge;
  std::string registered;
};

// The order is the protocol: registration, challenge, proof, answer. Neither answer is checked
// here; the test looks at challenge and registered itself.
inline HostSide register_host(std::uint16_t port, const proto::crypto::Ed25519Key& key) {
  HostSide h;
  h.control = dial(port);
  put(h.control, registration(key, host_id_of(key)));
  h.challenge = get_line(h.control);
  put(h.control, proof_for(key, h.challenge));
  h.registered = get_line(h.control);
  return h;
}

// The client's first line.
inline std::string client_line(std::string_view host_id) {
  // The id goes in without JSON escaping, so it must hold no quotes or backslashes.
  return R"({"host":")" + std::string(host_id) + R"(","role":"client","v":1})" "\n";
}

inline std::string data_line(std::string_view session) {
  return R"({"role":"host-data","session":")" + std::string(session) + "\"}\n";
}

}  // namespace pellux::relay::testing
