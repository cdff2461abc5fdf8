#include "net/port_mapping.h"

#include <utility>

#include <fmt/format.h>

#include "net/local_addresses.h"

namespace pellux::host::net {

RoundAction next_round_action(bool consented, bool endpoint_present,
                              std::optional<SteadyTime> last_attempt, SteadyTime now) {
  if (!consented) return endpoint_present ? RoundAction::kRemove : RoundAction::kNothing;
  if (last_attempt && now - *last_attempt <= kMappingRenewal) return RoundAction::kNothing;
  return RoundAction::kAttempt;
}

MappingBackend system_mapping_backend(std::uint16_t port, UpnpOptions upnp,
                                      NatPmpOptions nat_pmp) {
  MappingBackend b;
  b.upnp_attempt = [port, upnp] { return upnp_attempt(port, upnp); };
  b.nat_pmp_attempt = [port, nat_pmp] { return nat_pmp_attempt(port, nat_pmp); };
  b.remove = [port, upnp, nat_pmp](const MappingMethod& method) {
    if (method.kind == MappingMethod::Kind::NatPmp) {
      nat_pmp_remove(port, method.gateway, nat_pmp);
    } else {
      (void)upnp_remove(port, upnp);
    }
  };
  return b;
}

PortMapper::PortMapper(MappingBackend backend, std::function<bool()> consented, Log log, Now now)
    : backend_(std::move(backend)),
      consented_(std::move(consented)),
      log_(std::move(log)),
      now_(std::move(now)) {}

std::optional<std::string> PortMapper::external_endpoint() const {
  std::lock_guard lock(endpoint_mutex_);
  return endpoint_;
}

std::optional<MappingMethod> PortMapper::mapping_method() const {
  std::lock_guard lock(method_mutex_);
  return method_;
}

void PortMapper::round() {
  const bool consented = consented_();
  const bool present = external_endpoint().has_value();
  switch (next_round_action(consented, present, last_attempt_, now_())) {
    case RoundAction::kNothing:
      return;
    case RoundAction::kAttempt:
      attempt();
      return;
    case RoundAction::kRemove:
      remove_mapping();
      {
        std::lock_guard lock(endpoint_mutex_);
        endpoint_.reset();
      }
      log_("UPnP: mapping removed");
      last_attempt_.reset();
      return;
  }
}

void PortMapper::attempt() {
  last_attempt_ = now_();
  std::expected<Mapping, std::string> result = backend_.upnp_attempt();
  if (!result) {
    const std::string upnp_text = result.error();
    result = backend_.nat_pmp_attempt();
    if (!result) result = std::unexpected(fmt::format("{}; NAT-PMP: {}", upnp_text, result.error()));
  }
  if (result) {
    std::lock_guard method_lock(method_mutex_);
    if (quitting_) return;
    std::optional<std::string> previous;
    {
      std::lock_guard lock(endpoint_mutex_);
      previous = endpoint_;
      endpoint_ = result->endpoint;
    }
    method_ = result->method;
    if (previous != result->endpoint) {
      log_(fmt::format("port mapping ({}): reachable from the internet at {}",
                       result->method.debug_text(), result->endpoint));
    }
    return;
  }
  {
    std::lock_guard lock(endpoint_mutex_);
    endpoint_.reset();
  }
  log_(fmt::format("port mapping: {}", result.error()));
}

void PortMapper::remove_mapping() {
  std::lock_guard lock(method_mutex_);
  const std::optional<MappingMethod> method = std::exchange(method_, std::nullopt);
  if (method && backend_.remove) backend_.remove(*method);
}

void PortMapper::remove_at_quit() {
  {
    std::lock_guard lock(method_mutex_);
    quitting_ = true;
  }
  if (!external_endpoint()) return;
  remove_mapping();
  std::lock_guard lock(endpoint_mutex_);
  endpoint_.reset();
}

void PortMapper::wake() {
  {
    std::lock_guard lock(wake_mutex_);
    woken_ = true;
  }
  wake_cv_.notify_all();
}

void PortMapper::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    round();
    std::unique_lock lock(wake_mutex_);
    wake_cv_.wait_for(lock, stop, kMappingPoll, [this] { return woken_; });
    woken_ = false;
  }
}

namespace {

std::mutex g_mapper_mutex;
std::shared_ptr<PortMapper> g_mapper;  // guarded by g_mapper_mutex

}  // namespace

void set_process_port_mapper(std::shared_ptr<PortMapper> mapper) {
  std::lock_guard lock(g_mapper_mutex);
  g_mapper = std::move(mapper);
}

std::shared_ptr<PortMapper> process_port_mapper() {
  std::lock_guard lock(g_mapper_mutex);
  return g_mapper;
}

void port_mapping_consent_changed() {
  if (auto mapper = process_port_mapper()) mapper->wake();
}

void remove_port_mapping_at_quit() {
  if (auto mapper = process_port_mapper()) mapper->remove_at_quit();
}

}  // namespace pellux::host::net
