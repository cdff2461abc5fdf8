#include "direct_browser_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "child_process.h"
#include "common/bytes.h"
#include "msg/kind.h"

namespace pellux::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kDriverConnectLimit = 20s;  // Python start-up; only a guard

std::expected<int, std::string> loopback_listener(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return std::unexpected(std::string("bind"));
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

std::expected<BrowserPeer, std::string> BrowserPeer::start(const fs::path& folder, const std::string& session,
                                                          const nlohmann::json& channels) {
  std::uint16_t port = 0;
  auto listener = loopback_listener(port);
  if (!listener) return std::unexpected(listener.error());
  ProcessLaunch launch;
  launch.program = "/usr/bin/python3";
  launch.args = {PELLUX_DIRECT_BROWSER_SCRIPT, std::to_string(port), session, channels.dump()};
  launch.env = environment_with({{"HOME", (folder / "browser-home").string()}});
  launch.output = folder / "browser.log";
  fs::create_directories(folder / "browser-home");
  auto driver = BackgroundProcess::start(launch);
  if (!driver) {
    ::close(*listener);
    return std::unexpected(driver.error());
  }
  pollfd p{*listener, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kDriverConnectLimit).count()));
  const int control = ready == 1 ? ::accept4(*listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  ::close(*listener);
  if (control < 0) return std::unexpected("the browser driver did not connect; see " + launch.output.string());
  return BrowserPeer(control, std::move(*driver));
}

BrowserPeer::BrowserPeer(BrowserPeer&& other) noexcept
    : control_(std::exchange(other.control_, -1)), driver_(std::move(other.driver_)), buffer_(std::move(other.buffer_)) {}

BrowserPeer::~BrowserPeer() {
  // The end of the control line ends the driver, which ends Chromium's process group; the
  // stop is only the guard for a driver that does not.
  if (control_ >= 0) ::close(control_);
  (void)driver_.stop(5s);
}

std::optional<nlohmann::json> BrowserPeer::next(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (const auto eol = buffer_.find('\n'); eol != std::string::npos) {
      std::string line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 1);
      return nlohmann::json::parse(line, nullptr, false);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd p{control_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
    char chunk[16384];
    const ssize_t n = ::read(control_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

void BrowserPeer::send(const std::string& line) {
  const std::string data = line + "\n";
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(control_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

DirectRelay relay_signalling(BrowserPeer& browser, client::Connection& session, std::chrono::milliseconds limit,
                             const std::function<bool(const DirectRelay&)>& until_more) {
  DirectRelay relay;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (relay.bridge_port && (!until_more || !until_more(relay))) break;
    while (auto line = browser.next(20ms)) {
      if (line->is_discarded()) continue;
      if (line->contains("kind")) {
        session.send(proto::MessageKind::Signal, proto::to_bytes(line->dump()));
      } else {
        relay.events.push_back(*line);
        if ((*line)["event"] == "opened") relay.bridge_port = (*line)["bridge"].get<int>();
      }
    }
    auto from_host = session.poll_for(proto::MessageKind::Signal, 20ms);
    if (!from_host) break;
    if (*from_host) {
      std::string text((*from_host)->payload.begin(), (*from_host)->payload.end());
      relay.host_signals.push_back(text);
      browser.send(text);
    }
  }
  return relay;
}

}  // namespace pellux::e2e
