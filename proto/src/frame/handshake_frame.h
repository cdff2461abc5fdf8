// Handshake frames: the plain length-prefixed frames exchanged before the record layer is
// keyed. Each frame is a 4-byte big-endian length L (1..256) followed by L body bytes.
//
// The reader takes exactly the bytes of one frame straight from the socket, with no read
// buffer, so nothing that follows the handshake is swallowed before FrameReader takes over.
#pragma once

#include <cstddef>
#include <expected>

#include "common/bytes.h"
#include "common/error.h"
#include "frame/socket.h"

namespace pellux::proto {

inline constexpr std::size_t kMaxHandshakeBody = 256;

// Reads one frame. A length of 0 or above 256 gives Protocol "frame length L"; end of
// stream anywhere inside the frame gives Closed.
std::expected<Bytes, ProtoError> read_handshake_frame(Socket& s);

// Writes one frame (the length prefix and the body in one buffer, one send loop). The caller
// keeps the body within 1..256 bytes.
std::expected<void, ProtoError> write_handshake_frame(Socket& s, ByteView body);

}  // namespace pellux::proto
