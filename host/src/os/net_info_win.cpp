/*
 * Answers the adapter, route-probe and gateway questions on Windows through IP Helper and Winsock.
 * adapters() fetches one linked list into a buffer, filters its entries with keep_windows_adapter
 * and copies the MAC and IPv4 addresses out, so nothing returned points into that buffer. The
 * probes first need ensure_winsock(), then run socket, bind, connect and getsockname;
 * default_gateway_v4() opens no socket and skips that step.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>

#include "os/adapter_rules.h"
#include "os/net_info.h"
#include "os/winsock_win.h"

namespace pellux::host::os {
namespace {

// Owns one socket and closes it on scope exit. SOCKET is unsigned, so a `< 0` test would never
// match; validity is a comparison with INVALID_SOCKET.
class SocketGuard {
 public:
  explicit SocketGuard(SOCKET s) : s_(s) {}
  ~SocketGuard() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
  }
  SocketGuard(const SocketGuard&) = delete;
  SocketGuard& operator=(const SocketGuard&) = delete;
  SOCKET get() const { return s_; }
  bool valid() const { return s_ != INVALID_SOCKET; }

 private:
  SOCKET s_;
};

// The size needed is not known beforehand and can change between two queries as adapters come and
// go, hence a starting size and a limit on tries.
constexpr std::uint32_t kFirstBufferSize = 16384;
constexpr int kMaxQueries = 3;

}  // namespace

std::vector<AdapterInfo> adapters() {
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                           GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
  // The uint64_t elements give the buffer the 8-byte alignment the structures need. `length` goes
  // in as the capacity and comes back as the required size on overflow, so the lambda returns it
  // along with the status.
  auto buffer = query_with_growing_buffer(
      kFirstBufferSize, kMaxQueries, [](std::uint64_t* data, std::uint32_t size) {
        ULONG length = size;
        const ULONG status = ::GetAdaptersAddresses(
            AF_UNSPEC, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(data), &length);
        return SizedCallResult{status, length};
      });
  if (!buffer) return {};

  std::vector<AdapterInfo> out;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer->data());
       adapter != nullptr; adapter = adapter->Next) {
    const std::span<const std::uint8_t> physical(adapter->PhysicalAddress,
                                                 adapter->PhysicalAddressLength);
    if (!keep_windows_adapter(adapter->OperStatus == IfOperStatusUp, adapter->IfType, physical)) {
      continue;
    }
    AdapterInfo info;
    // Copies 6 bytes whatever PhysicalAddressLength says, so it relies on keep_windows_adapter
    // letting only 6-byte addresses through.
    std::memcpy(info.mac.data(), adapter->PhysicalAddress, 6);
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const SOCKADDR* sa = unicast->Address.lpSockaddr;
      // AF_UNSPEC above also brings in IPv6 addresses, which are skipped here; an adapter without
      // any IPv4 address is still listed, with an empty `ipv4`.
      if (sa == nullptr || sa->sa_family != AF_INET) continue;
      Ipv4Assignment assignment;
      std::memcpy(assignment.address.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr,
                  4);
      assignment.prefix_length = unicast->OnLinkPrefixLength;
      info.ipv4.push_back(assignment);
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::optional<Ipv4Bytes> route_probe_v4(const Ipv4Endpoint& target) {
  if (!ensure_winsock()) return std::nullopt;
  // The flag keeps a child process started during the probe from inheriting the socket.
  const SocketGuard s(
      ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!s.valid()) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
    return std::nullopt;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = ::htons(target.port);
  std::memcpy(&to.sin_addr, target.address.data(), 4);
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
    return std::nullopt;
  sockaddr_in local{};
  int len = sizeof local;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
      local.sin_family != AF_INET) {
    return std::nullopt;
  }
  Ipv4Bytes out{};
  std::memcpy(out.data(), &local.sin_addr, 4);
  return out;
}

std::optional<Ipv6Bytes> route_probe_v6(const Ipv6Endpoint& target) {
  if (!ensure_winsock()) return std::nullopt;
  const SocketGuard s(
      ::WSASocketW(AF_INET6, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!s.valid()) return std::nullopt;
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
    return std::nullopt;
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = ::htons(target.port);
  std::memcpy(&to.sin6_addr, target.address.data(), 16);
  // Without an IPv6 route to the target connect fails, and the caller gets nullopt instead of an
  // all-zero address.
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
    return std::nullopt;
  sockaddr_in6 local{};
  int len = sizeof local;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
      local.sin6_family != AF_INET6) {
    return std::nullopt;
  }
  Ipv6Bytes out{};
  std::memcpy(out.data(), &local.sin6_addr, 16);
  return out;
}

std::optional<Ipv4Bytes> default_gateway_v4() {
  // Destination 8.8.8.8 and source 0.0.0.0, both as network-order words.
  const Ipv4Bytes destination{8, 8, 8, 8};
  DWORD destination_word = 0;
  std::memcpy(&destination_word, destination.data(), 4);
  MIB_IPFORWARDROW row{};
  if (::GetBestRoute(destination_word, 0, &row) != NO_ERROR) return std::nullopt;
  Ipv4Bytes next_hop{};
  const DWORD hop = row.dwForwardNextHop;
  std::memcpy(next_hop.data(), &hop, 4);
  return next_hop;
}

}  // namespace pellux::host::os
