#include "uuid.h"

#include "common/encoding.h"
#include "crypto/crypto.h"

namespace pellux::client {

std::string format_uuid_v4(proto::ByteArray<16> b) {
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10xx
  const std::string hex = proto::hex_lower(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string new_uuid_v4() {
  proto::ByteArray<16> random{};
  proto::crypto::random_bytes(random);
  return format_uuid_v4(random);
}

}  // namespace pellux::client
