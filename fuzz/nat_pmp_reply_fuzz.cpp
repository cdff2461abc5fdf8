// What the default gateway answers the host's NAT-PMP requests (RFC 6886). The first byte
// picks the request the bytes answer (address or map); the rest is the datagram. Checked
// against a reading written apart from the one under test: a reply is believed only with
// version 0, the reply opcode, result code 0 and its full length; a refusal names its
// result code; a believed address is IPv4, a believed mapping carries the reply's numbers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "net/nat_pmp.h"
#include "net/upnp_messages.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::uint32_t number(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

// The error the reply must give, or "" when it must be believed.
std::string expected_error(std::span<const std::uint8_t> reply, std::uint8_t opcode,
                           std::size_t minimum) {
  if (reply.size() < minimum || reply[0] != 0 || reply[1] != opcode) return "unexpected NAT-PMP reply";
  const std::uint32_t result = number(reply, 2, 2);
  if (result == 0) return "";
  if (result == 2) return "NAT-PMP is turned off on the router";
  if (result == 3) return "router has no internet connection";
  return "NAT-PMP refused (" + std::to_string(result) + ")";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellux::host::net;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> reply(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    const std::string want = expected_error(reply, 128, 12);
    const auto address = parse_address_reply(reply);
    check(address.has_value() == want.empty());
    if (!address) {
      check(address.error() == want);
      return 0;
    }
    check(address->is_v4());
    const auto bytes = address->v4_bytes();
    for (std::size_t i = 0; i < 4; ++i) check(bytes[i] == reply[8 + i]);
    // What the host does next with it: a private or special address means a second NAT.
    (void)is_public_external_address(*address);
  } else {
    const std::string want = expected_error(reply, 130, 16);
    const auto mapping = parse_map_reply(reply);
    check(mapping.has_value() == want.empty());
    if (!mapping) {
      check(mapping.error() == want);
      return 0;
    }
    check(mapping->internal_port == number(reply, 8, 2));
    check(mapping->external_port == number(reply, 10, 2));
    check(mapping->lifetime == number(reply, 12, 4));
  }
  return 0;
}
