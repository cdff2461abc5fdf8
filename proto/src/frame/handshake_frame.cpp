/*
 * recv_exact turns the socket's short reads into all-or-nothing fills, and read_handshake_frame
 * calls it twice: for the 4-byte prefix, then for the body whose size that prefix gives.
 */
#include "frame/handshake_frame.h"

#include <string>

namespace pellux::proto {
namespace {

// Fills `out` completely straight from the socket; end of stream at any point is Closed.
std::expected<void, ProtoError> recv_exact(Socket& s, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = s.recv_some(out.subspan(done));
    if (!n) return std::unexpected(n.error());
    // The span passed above is never empty, so 0 can only mean end of stream.
    if (*n == 0) return std::unexpected(ProtoError::closed());
    done += *n;
  }
  return {};
}

}  // namespace

std::expected<Bytes, ProtoError> read_handshake_frame(Socket& s) {
  ByteArray<4> prefix{};
  if (auto r = recv_exact(s, prefix); !r) return std::unexpected(r.error());
  std::uint32_t len = get_u32_be(prefix.data());
  // Checked before the allocation, so a prefix can claim at most 256 bytes.
  if (len == 0 || len > kMaxHandshakeBody)
    return std::unexpected(ProtoError::protocol("frame length " + std::to_string(len)));
  Bytes body(len);
  if (auto r = recv_exact(s, body); !r) return std::unexpected(r.error());
  return body;
}

std::expected<void, ProtoError> write_handshake_frame(Socket& s, ByteView body) {
  Bytes frame(4 + body.size());
  // A 32-byte body gets the prefix 00 00 00 20 and a 36-byte frame.
  put_u32_be(frame.data(), static_cast<std::uint32_t>(body.size()));
  std::copy(body.begin(), body.end(), frame.begin() + 4);
  return s.send_all(frame);
}

}  // namespace pellux::proto
