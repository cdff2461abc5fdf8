// The decimal texts people compare and type: the six-digit short authentication string of
// a session and the twelve-digit host ID.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/bytes.h"

namespace pellux::proto {

// SAS of a session: N = first 4 bytes (big-endian) of SHA-256(kSasLabel ‖ TH2) modulo
// 1,000,000, shown as "ddd ddd".
std::string sas_digits(std::span<const std::uint8_t, 32> th2);
// "ddd ddd" of n modulo 1,000,000, leading zeros kept (7 → "000 007").
std::string format_sas(std::uint32_t n);

// Host ID of a public key: N = first 8 bytes (big-endian) of SHA-256(input) modulo
// 10^12, shown as "dddd dddd dddd" (always 14 characters).
std::string fingerprint_digits(ByteView input);
// "dddd dddd dddd" of n modulo 10^12.
std::string format_fingerprint(std::uint64_t n);

}  // namespace pellux::proto
