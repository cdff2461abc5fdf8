#include "direct_path.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common/bytes.h"
#include "common/thread_name.h"
#include "msg/kind.h"

namespace pellux::client {
namespace {

using namespace std::chrono_literals;

constexpr auto kRelayTick = 20ms;

}  // namespace

std::optional<Endpoint> listen_line_endpoint(std::string_view line) {
  // {"listen":"127.0.0.1:PORT"} exactly as the helper writes it; nothing else is read
  // from the line, so no JSON parser is needed for it.
  constexpr std::string_view kPrefix = R"({"listen":")";
  constexpr std::string_view kSuffix = R"("})";
  if (!line.starts_with(kPrefix) || !line.ends_with(kSuffix)) return std::nullopt;
  const std::string_view address = line.substr(kPrefix.size(), line.size() - kPrefix.size() - kSuffix.size());
  auto endpoint = parse_endpoint(address);
  if (!endpoint || address.rfind(':') == std::string_view::npos) return std::nullopt;
  if (!endpoint->host.starts_with("127.") && endpoint->host != "::1") return std::nullopt;
  return std::move(*endpoint);
}

std::optional<Endpoint> DirectPath::relay_once(bool& alive) {
  std::optional<Endpoint> listen;
  while (auto line = helper_->read_line(kRelayTick, kMaxHelperLine)) {
    if (auto endpoint = listen_line_endpoint(*line)) {
      listen = std::move(endpoint);
      continue;
    }
    signalling_->send(proto::MessageKind::Signal, proto::to_bytes(*line));
  }
  if (helper_->ended()) alive = false;
  auto from_host = signalling_->poll_for(proto::MessageKind::Signal, kRelayTick);
  if (!from_host) {
    alive = false;
  } else if (*from_host) {
    const auto& payload = (*from_host)->payload;
    if (!helper_->write_line(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()))) {
      alive = false;
    }
  }
  return listen;
}

std::expected<std::unique_ptr<DirectPath>, std::string> DirectPath::open(std::unique_ptr<Connection> signalling,
                                                                       const proto::HostHello& hello,
                                                                       const std::filesystem::path& program,
                                                                       std::chrono::milliseconds limit) {
  if (std::find(hello.capabilities.begin(), hello.capabilities.end(), kDirectCapability) == hello.capabilities.end()) {
    return std::unexpected(std::string("the host offers no direct connection (no ambrine-ice-v1 in its hello)"));
  }
  auto helper = HelperProcess::start(program, {"-offer", "127.0.0.1:0"});
  if (!helper) return std::unexpected(helper.error());
  std::unique_ptr<DirectPath> path(new DirectPath(std::move(signalling), std::move(*helper)));

  const auto until = std::chrono::steady_clock::now() + limit;
  bool alive = true;
  std::optional<Endpoint> bridge;
  while (!bridge && alive && std::chrono::steady_clock::now() < until) bridge = path->relay_once(alive);
  if (!bridge) return std::unexpected(fmt::format("no direct connection within {}", seconds_text(limit)));
  path->bridge_ = std::move(*bridge);

  path->relay_ = std::thread([p = path.get()] {
    proto::set_current_thread_name("vc-client-direct");
    bool still = true;
    while (still && !p->stop_.load()) (void)p->relay_once(still);
  });
  return path;
}

DirectPath::~DirectPath() {
  stop_.store(true);
  if (relay_.joinable()) relay_.join();
  helper_.reset();  // its end of input ends the helper, and with it the channel
  if (signalling_) signalling_->close();
}

}  // namespace pellux::client
