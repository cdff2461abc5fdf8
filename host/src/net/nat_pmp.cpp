#include "net/nat_pmp.h"

#include <fmt/format.h>

#include "net/local_addresses.h"
#include "net/upnp_messages.h"
#include "os/udp_socket.h"

namespace pellux::host::net {
namespace {

constexpr std::uint8_t kOpAddress = 0;
constexpr std::uint8_t kOpMapTcp = 2;
constexpr std::uint8_t kReplyBit = 128;

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

std::array<std::uint8_t, 12> map_request(std::uint16_t internal, std::uint16_t external,
                                         std::uint32_t lifetime) {
  return {0,
          kOpMapTcp,
          0,
          0,
          static_cast<std::uint8_t>(internal >> 8),
          static_cast<std::uint8_t>(internal),
          static_cast<std::uint8_t>(external >> 8),
          static_cast<std::uint8_t>(external),
          static_cast<std::uint8_t>(lifetime >> 24),
          static_cast<std::uint8_t>(lifetime >> 16),
          static_cast<std::uint8_t>(lifetime >> 8),
          static_cast<std::uint8_t>(lifetime)};
}

// The checks every reply gets: length, version 0, the expected opcode, result code 0.
std::expected<void, std::string> check_reply(std::span<const std::uint8_t> reply,
                                             std::uint8_t opcode, std::size_t minimum) {
  if (reply.size() < minimum || reply[0] != 0 || reply[1] != opcode) {
    return std::unexpected(std::string("unexpected NAT-PMP reply"));
  }
  switch (const std::uint16_t result = be16(reply, 2)) {
    case 0:
      return {};
    case 2:
      return std::unexpected(std::string("NAT-PMP is turned off on the router"));
    case 3:
      return std::unexpected(std::string("router has no internet connection"));
    default:
      return std::unexpected(fmt::format("NAT-PMP refused ({})", result));
  }
}

}  // namespace

std::array<std::uint8_t, 2> nat_pmp_address_request() { return {0, kOpAddress}; }

std::array<std::uint8_t, 12> nat_pmp_map_request(std::uint16_t port) {
  return map_request(port, port, kNatPmpLifetime);
}

std::array<std::uint8_t, 12> nat_pmp_delete_request(std::uint16_t port) {
  return map_request(port, 0, 0);
}

std::expected<IpAddress, std::string> parse_address_reply(std::span<const std::uint8_t> reply) {
  if (auto ok = check_reply(reply, kReplyBit | kOpAddress, 12); !ok) {
    return std::unexpected(ok.error());
  }
  return IpAddress::v4(reply[8], reply[9], reply[10], reply[11]);
}

std::expected<NatPmpMapping, std::string> parse_map_reply(std::span<const std::uint8_t> reply) {
  if (auto ok = check_reply(reply, kReplyBit | kOpMapTcp, 16); !ok) {
    return std::unexpected(ok.error());
  }
  return NatPmpMapping{be16(reply, 8), be16(reply, 10), be32(reply, 12)};
}

std::expected<std::vector<std::uint8_t>, std::string> nat_pmp_exchange(
    const NatPmpTarget& target, std::span<const std::uint8_t> request) {
  if (!target.gateway.is_v4()) return std::unexpected(std::string("no NAT-PMP router"));
  auto socket = os::UdpSocket::bind_v4(os::Ipv4Endpoint{});
  if (!socket) return std::unexpected(socket.error());
  const os::Ipv4Endpoint gateway{target.gateway.v4_bytes(), target.port};
  for (const std::chrono::milliseconds wait : target.tries) {
    if (auto sent = socket->send_to(gateway, request); !sent) return std::unexpected(sent.error());
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      auto datagram = socket->receive(left);
      if (!datagram) break;
      if (datagram->from != gateway) continue;
      if (datagram->data.size() > kNatPmpReplyLimit) datagram->data.resize(kNatPmpReplyLimit);
      return std::vector<std::uint8_t>(datagram->data.begin(), datagram->data.end());
    }
  }
  return std::unexpected(std::string("no NAT-PMP router"));
}

std::expected<Mapping, std::string> nat_pmp_attempt(std::uint16_t port,
                                                    const NatPmpOptions& options) {
  const auto gateway = options.gateway ? options.gateway() : default_gateway();
  if (!gateway) return std::unexpected(gateway.error());
  if (address_scope(*gateway) != AddressScope::Local) {
    return std::unexpected(std::string("gateway is not on the local network"));
  }
  const NatPmpTarget target{*gateway, options.port, options.tries};

  auto address_reply = nat_pmp_exchange(target, nat_pmp_address_request());
  if (!address_reply) return std::unexpected(address_reply.error());
  const auto external = parse_address_reply(*address_reply);
  if (!external) return std::unexpected(external.error());
  if (!is_public_external_address(*external)) {
    return std::unexpected(fmt::format("router is behind another NAT ({})", external->to_string()));
  }

  auto map_reply = nat_pmp_exchange(target, nat_pmp_map_request(port));
  if (!map_reply) return std::unexpected(map_reply.error());
  const auto mapped = parse_map_reply(*map_reply);
  if (!mapped) return std::unexpected(mapped.error());
  if (mapped->internal_port != port || mapped->external_port == 0) {
    return std::unexpected(std::string("router did not map the port"));
  }
  return Mapping{fmt::format("{}:{}", external->to_string(), mapped->external_port),
                 MappingMethod{MappingMethod::Kind::NatPmp, *gateway}};
}

void nat_pmp_remove(std::uint16_t port, const IpAddress& gateway, const NatPmpOptions& options) {
  if (address_scope(gateway) != AddressScope::Local) return;
  (void)nat_pmp_exchange(NatPmpTarget{gateway, options.port, options.tries},
                         nat_pmp_delete_request(port));
}

}  // namespace pellux::host::net
