/*
 * Builds an error's display text from its kind and detail, and falls back to the closed text for
 * any value outside the enumerators.
 */
#include "common/error.h"

namespace pellux::proto {

std::string ProtoError::text() const {
  switch (kind_) {
    case Kind::Io: return "io: " + detail_;
    case Kind::Handshake: return "handshake: " + detail_;
    case Kind::Decrypt: return "decryption failed";
    case Kind::Protocol: return "protocol: " + detail_;
    case Kind::Closed: return "closed";
  }
  return "closed";
}

}  // namespace pellux::proto
