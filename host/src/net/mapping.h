// The result of a port-mapping attempt, shared by UPnP (upnp.h), NAT-PMP (nat_pmp.h) and
// the loop that keeps the mapping alive (port_mapping.h).
#pragma once

#include <string>

#include "net/ip_address.h"

namespace pellux::host::net {

// How the current mapping was made; NAT-PMP's removal needs the gateway it was made on.
struct MappingMethod {
  enum class Kind { Upnp, NatPmp };
  Kind kind = Kind::Upnp;
  IpAddress gateway;  // NatPmp only

  // "Upnp", or "NatPmp(192.168.1.1)".
  std::string debug_text() const {
    return kind == Kind::Upnp ? std::string("Upnp") : "NatPmp(" + gateway.to_string() + ")";
  }
  bool operator==(const MappingMethod&) const = default;
};

struct Mapping {
  std::string endpoint;  // "{external address}:{external port}"
  MappingMethod method;
  bool operator==(const Mapping&) const = default;
};

}  // namespace pellux::host::net
