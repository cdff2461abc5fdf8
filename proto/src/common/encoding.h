// Standard Base64 (RFC 4648 section 4, with padding) and lower-case hexadecimal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace pellux::proto {

std::string base64_encode(ByteView data);
// Strict: only the standard alphabet, correct padding, no white space.
std::optional<Bytes> base64_decode(std::string_view text);

std::string hex_lower(ByteView data);
// Accepts either case; nullopt on odd length or a non-hex character.
std::optional<Bytes> hex_decode(std::string_view text);

}  // namespace pellux::proto
