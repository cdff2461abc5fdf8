#include "main/listeners.h"

#include <utility>

#include <fmt/format.h>

namespace pellux::host::startup {

std::expected<BoundListeners, std::string> bind_listeners(
    std::uint16_t port, const BindListener& bind, const Sleep& sleep,
    const std::function<void(std::string_view)>& log) {
  std::optional<proto::Listener> ipv4;
  for (int attempt = 1; attempt <= kBindAttempts; ++attempt) {
    if (attempt > 1) sleep(kBindRetryDelay);
    auto bound = bind(kIpv4Any, port);
    if (bound) {
      ipv4 = std::move(*bound);
      break;
    }
    if (attempt == 1) {
      log(fmt::format("cannot listen on port {} yet ({}); trying again every 2 seconds", port,
                      bound.error().text()));
    }
  }
  if (!ipv4) {
    auto any = bind(kIpv4Any, 0);
    if (!any) return std::unexpected(std::string("cannot listen"));
    ipv4 = std::move(*any);
  }

  BoundListeners out{std::move(*ipv4), std::nullopt, 0};
  out.port = out.ipv4.port();
  if (auto v6 = bind(kIpv6Any, out.port)) out.ipv6 = std::move(*v6);
  return out;
}

}  // namespace pellux::host::startup
