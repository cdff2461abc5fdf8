// The handshake over a connected socket: three plain handshake frames, then a keyed
// SecureSession for the frame layer's split().
//
// Both calls block on the socket and run on the connection's own thread. While a handshake
// message is awaited the socket's receive time-out is 15 s (silence gives an Io time-out
// error); after success the time-out is removed again. On failure the caller closes the
// socket; nothing is sent after a refused message.
#pragma once

#include <chrono>
#include <expected>

#include "common/error.h"
#include "crypto/crypto.h"
#include "frame/socket.h"
#include "handshake/secure_session.h"
#include "handshake/transcript.h"

namespace pellux::proto {

inline constexpr std::chrono::milliseconds kHandshakeReceiveTimeout{15'000};

// Host side. Errors: Io (socket errors, time-out), Closed, Protocol "frame length N", or
// a Handshake reason of HandshakeState. No reply is sent for a bad init.
std::expected<SecureSession, ProtoError> accept_handshake(
    Socket& socket, const crypto::Ed25519Key& host_key,
    RandomSource random = crypto::random_bytes);

struct ClientResult {
  SecureSession session;
  crypto::PublicKey host_key;  // the host identity key the reply was signed with
};

// Client side, for the reference client. Errors as above, with the Handshake reasons of
// ClientHandshake.
std::expected<ClientResult, ProtoError> connect_handshake(
    Socket& socket, const crypto::Ed25519Key& device_key,
    RandomSource random = crypto::random_bytes);

}  // namespace pellux::proto
