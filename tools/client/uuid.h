// Random (version 4) UUIDs, the transfer ids of file offers: 36 characters, lower-case
// hexadecimal in the groups 8-4-4-4-12, which is also the 36-byte prefix of every chunk.
#pragma once

#include <string>

#include "common/bytes.h"

namespace pellux::client {

inline constexpr std::size_t kUuidTextSize = 36;

// The text of a version 4, variant 1 (RFC 9562) UUID made from 16 random bytes: the
// version and variant bits are set over the given ones.
std::string format_uuid_v4(proto::ByteArray<16> random);

// A fresh one from the system's secure random source.
std::string new_uuid_v4();

}  // namespace pellux::client
