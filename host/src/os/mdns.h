// Registration of the host's DNS-SD service instance with the system's multicast DNS
// responder: Avahi on Linux (mdns_posix.cpp, through libavahi-client on the system bus),
// the DNS service API of dnsapi on Windows (mdns_win.cpp). The responder answers queries
// for as long as the process lives; the host neither renews nor removes the registration.
//
// Linux: the Avahi client runs on a threaded poll of its own ("vc-mdns") with one entry
// group. When avahi-daemon is not running the host logs one line and serves on; when the
// daemon starts, or restarts, the service is registered again. A name already taken on the
// network is replaced by Avahi's alternative ("Name #2") and the change is logged. Avahi
// publishes its own host name and addresses, so the record's host_name is not used there.
//
// Windows: DnsServiceConstructInstance and DnsServiceRegister, resolved from dnsapi.dll at
// run time (Wine's dnsapi lacks DnsServiceRegister, and calling a missing import aborts
// the process); the register request is never freed, because the system refers to it
// until completion.
//
// Log lines: Linux "mDNS: advertised as {} on port {}", "mDNS: name {} is taken; renamed
// to {}", "mDNS: no responder (avahi-daemon is not running); advertising once it starts",
// "mDNS: {Avahi's error text}"; Windows "mDNS: could not build service instance",
// "mDNS register requested ({status})", "mDNS registration status {status}",
// "mDNS: DnsServiceRegister is not available".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellux::host::os {

struct MdnsServiceRecord {
  std::string instance_label;  // Avahi: the service name
  std::string instance_name;   // Windows: "{label}._velocane._tcp.local"
  std::string host_name;       // Windows: "{sanitized}.local"
  std::string service_type;    // Avahi: "_velocane._tcp"
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;  // in the order they are published
};

// Keeps the registration alive where the system needs a client for it (Avahi); destroying
// it withdraws the service (the host keeps it until the process ends).
class MdnsAdvertisement {
 public:
  virtual ~MdnsAdvertisement() = default;
};

using MdnsLog = std::function<void(std::string_view)>;

// Registers the record; failures are only logged. May return nothing (nothing to keep).
std::unique_ptr<MdnsAdvertisement> advertise_service(const MdnsServiceRecord& record,
                                                     MdnsLog log);

}  // namespace pellux::host::os
