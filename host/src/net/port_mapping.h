// The port-mapping loop: while the user consents (setting upnp_consented), the host asks
// the router to forward its listening TCP port, by UPnP IGD first and NAT-PMP second,
// renews the mapping by a full new attempt every 1200 s (the lease is 3600 s), publishes
// the external endpoint that reachable_addresses and HostHello report, and removes the
// mapping when consent is withdrawn or the user quits.
//
// One round of the loop (first round at once, then every 15 s or when woken):
//   consent given, no attempt yet or more than 1200 s since the last one:
//     attempt UPnP; on failure U attempt NAT-PMP; on failure N the round fails with
//     "{U}; NAT-PMP: {N}".
//     success with E by method M: log "port mapping ({M}): reachable from the internet at
//       {E}" when E is new, then store E and M;
//     failure F: clear the endpoint (clients must not be told a stale address), log
//       "port mapping: {F}"; the method is kept, so a later removal still finds it.
//   consent withdrawn while an endpoint is stored: remove the mapping, clear the endpoint,
//     log "UPnP: mapping removed" (whatever the method and outcome) and forget the last
//     attempt, so that renewed consent maps at once.
//
// Locks: the endpoint and the method each have a mutex, held only to read or replace the
// value, never across network traffic, except that remove_mapping holds the method's lock
// for its whole run so that the tray's Quit and the loop never remove twice or store a
// method while it is being removed.
//
// Threads: run() on the port-mapping thread "vc-portmap"; remove_mapping() and wake() from
// any thread (the tray's Quit and its UPnP entry).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/mapping.h"
#include "net/nat_pmp.h"
#include "net/upnp.h"

namespace pellux::host::net {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds kMappingPoll{15};
inline constexpr std::chrono::seconds kMappingRenewal{1200};

enum class RoundAction { kNothing, kAttempt, kRemove };

// What one round does, from the consent, whether an endpoint is stored, and the time of
// the last attempt.
RoundAction next_round_action(bool consented, bool endpoint_present,
                              std::optional<SteadyTime> last_attempt, SteadyTime now);

// How the loop reaches the router; the system's by system_mapping_backend, fakes in tests.
struct MappingBackend {
  std::function<std::expected<Mapping, std::string>()> upnp_attempt;
  std::function<std::expected<Mapping, std::string>()> nat_pmp_attempt;
  // Best effort; its outcome is not reported.
  std::function<void(const MappingMethod&)> remove;
};

// UPnP and NAT-PMP for TCP `port` on this machine's network.
MappingBackend system_mapping_backend(std::uint16_t port, UpnpOptions upnp = {},
                                      NatPmpOptions nat_pmp = {});

class PortMapper {
 public:
  using Log = std::function<void(std::string_view)>;
  using Now = std::function<SteadyTime()>;

  PortMapper(MappingBackend backend, std::function<bool()> consented, Log log,
             Now now = [] { return std::chrono::steady_clock::now(); });
  PortMapper(const PortMapper&) = delete;
  PortMapper& operator=(const PortMapper&) = delete;

  // "{address}:{port}" of the active mapping, or nothing.
  std::optional<std::string> external_endpoint() const;
  std::optional<MappingMethod> mapping_method() const;

  // One round of the loop (above).
  void round();
  // Removes the recorded mapping, if any, and clears the record.
  void remove_mapping();
  // The tray's Quit: when an endpoint is stored, removes the mapping and clears it; from
  // then on the loop stores no new mapping (an attempt still under way when the user quit
  // would otherwise publish one the process is about to abandon).
  void remove_at_quit();
  // Ends the current wait at once (the tray changed the consent).
  void wake();
  // Rounds until `stop` is requested.
  void run(std::stop_token stop);

 private:
  void attempt();

  MappingBackend backend_;
  std::function<bool()> consented_;
  Log log_;
  Now now_;
  std::optional<SteadyTime> last_attempt_;  // loop thread only

  mutable std::mutex endpoint_mutex_;
  std::optional<std::string> endpoint_;  // guarded by endpoint_mutex_
  mutable std::mutex method_mutex_;
  std::optional<MappingMethod> method_;  // guarded by method_mutex_
  bool quitting_ = false;                // guarded by method_mutex_

  std::mutex wake_mutex_;
  std::condition_variable_any wake_cv_;
  bool woken_ = false;  // guarded by wake_mutex_
};

// The process-wide port mapper, set once by start-up (step 18) before the tray exists.
void set_process_port_mapper(std::shared_ptr<PortMapper> mapper);
std::shared_ptr<PortMapper> process_port_mapper();
// For the tray of either system: its UPnP entry calls the first after changing the
// setting, its Quit calls the second just before the program's loop ends. Both do nothing
// without a port mapper.
void port_mapping_consent_changed();
void remove_port_mapping_at_quit();

}  // namespace pellux::host::net
