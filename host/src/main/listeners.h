// Steps 13 and 14 of start-up: the listening sockets.
//
// IPv4 first, on "0.0.0.0" and the chosen port. A busy port is tried again every 2 seconds,
// 16 attempts in all (15 waits, 30 seconds), because a host that was just restarted may
// find its old socket still closing. After the 16th failure the system picks any free port
// (port 0); when even that fails, start-up stops with "cannot listen". The port actually
// bound is read back from the socket. Then IPv6 on "::" and that same port, once: when it
// fails the host serves IPv4 only, silently.
//
// Thread-safety: runs once on the start-up thread. The bind and sleep calls are injected so
// that tests follow the retry rule without sockets or waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "frame/socket.h"

namespace pellux::host::startup {

inline constexpr int kBindAttempts = 16;
inline constexpr std::chrono::milliseconds kBindRetryDelay = std::chrono::seconds(2);
inline constexpr std::string_view kIpv4Any = "0.0.0.0";
inline constexpr std::string_view kIpv6Any = "::";

using BindListener =
    std::function<std::expected<proto::Listener, proto::ProtoError>(std::string_view address,
                                                                    std::uint16_t port)>;
using Sleep = std::function<void(std::chrono::milliseconds)>;

struct BoundListeners {
  proto::Listener ipv4;
  std::optional<proto::Listener> ipv6;
  std::uint16_t port = 0;  // the port both listen on
};

// `log` gets one line when the chosen port is busy at the first attempt, so a start that
// waits 30 seconds says why.
std::expected<BoundListeners, std::string> bind_listeners(
    std::uint16_t port, const BindListener& bind, const Sleep& sleep,
    const std::function<void(std::string_view)>& log);

}  // namespace pellux::host::startup
