// What the host advertises by DNS-SD over multicast DNS: one service instance of type
// "_velocane._tcp" in the "local" domain, with the listening port and three TXT
// properties in a fixed order. The system's responder (os/mdns.h) publishes it.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellux::host::net {

inline constexpr std::string_view kMdnsServiceType = "_velocane._tcp";
inline constexpr std::string_view kMdnsDomain = "local";
inline constexpr std::string_view kMdnsProtocolVersion = "2";
// The host name when sanitizing leaves nothing.
inline constexpr std::string_view kMdnsFallbackHostLabel = "PC";

struct MdnsService {
  std::string instance_label;  // the computer name, unchanged
  std::string instance_name;   // "{label}._velocane._tcp.local"
  std::string host_name;       // "{sanitized}.local"
  std::uint16_t port = 0;
  // id (the host ID), v ("2"), ts (the first reachable address beginning with "100.", or
  // empty), in this order.
  std::vector<std::pair<std::string, std::string>> txt;
};

// Keeps every character of `computer_name` that is a letter or digit of any script, and
// every "-"; "PC" when nothing is left. Invalid UTF-8 bytes are dropped.
std::string sanitize_host_label(std::string_view computer_name);

// The first entry beginning with "100." (an overlay endpoint), else the empty text.
std::string overlay_endpoint(std::span<const std::string> reachable);

MdnsService mdns_service(std::string_view computer_name, std::string_view host_id,
                         std::uint16_t port, std::span<const std::string> reachable);

}  // namespace pellux::host::net
