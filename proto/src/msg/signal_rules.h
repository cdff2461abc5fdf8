// When a direct-connection signal may be used. A Signal that parses but is not valid is
// dropped, in either direction (direct-connection supervision).
#pragma once

#include "msg/records.h"

namespace pellux::proto {

// Valid only when all of these hold:
// - family is absent, "ipv4" or "ipv6";
// - session is 36 characters: '-' at 8, 13, 18 and 23, hexadecimal digits (either case)
//   elsewhere;
// - kind "offer" or "answer": sdp is 3..65,536 bytes, starts with "v=0" and contains
//   "a=fingerprint:sha-256 ";
// - kind "candidate": sdp is 10..2,048 bytes and starts with "candidate:", line is present
//   and at most 15, mid is absent or at most 64 bytes;
// - no other kind.
bool is_valid(const Signal& s);

}  // namespace pellux::proto
