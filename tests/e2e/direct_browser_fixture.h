// Headless Chromium as the WebRTC side of a direct connection (direct_browser.py), and the
// relay of its signalling through a real session with the host.
//
// The driver connects to a control socket of the test and exchanges JSON lines: the page's
// offer and candidates and its events come in, the host's answer and candidates go out.
// Once the "ambrine-bytes-v1" channel is open the driver offers a TCP port on 127.0.0.1
// whose one connection carries that channel's bytes, so the test's client can run the
// session protocol through Chromium's channel.
//
// Threads: one test thread. Lifetime: the driver (and Chromium, in its own process group)
// ends when this object goes.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "connection.h"
#include "desktop_process_fixture.h"

namespace pellux::e2e {

class BrowserPeer {
 public:
  // `channels`: the page's channels in order, [{"label": ..., "init": {...}}, ...].
  static std::expected<BrowserPeer, std::string> start(const std::filesystem::path& folder,
                                                       const std::string& session,
                                                       const nlohmann::json& channels);
  BrowserPeer(BrowserPeer&& other) noexcept;
  BrowserPeer& operator=(BrowserPeer&&) = delete;
  BrowserPeer(const BrowserPeer&) = delete;
  ~BrowserPeer();

  // The next line from the driver, or nothing within `limit`.
  std::optional<nlohmann::json> next(std::chrono::milliseconds limit);
  void send(const std::string& line);

 private:
  BrowserPeer(int control, BackgroundProcess driver) : control_(control), driver_(std::move(driver)) {}
  int control_ = -1;
  BackgroundProcess driver_;
  std::string buffer_;
};

// What the relay saw until the bridge channel opened (or `limit` passed).
struct DirectRelay {
  std::optional<int> bridge_port;        // the driver's TCP port for the opened channel
  std::vector<std::string> host_signals;  // kind-54 payloads from the host, in order
  std::vector<nlohmann::json> events;     // the driver's events
};

// Relays signals both ways between `browser` and the host session `session` until the
// channel opened and `until_more(relay)` is false, or `limit` passed.
DirectRelay relay_signalling(BrowserPeer& browser, client::Connection& session,
                             std::chrono::milliseconds limit,
                             const std::function<bool(const DirectRelay&)>& until_more = {});

}  // namespace pellux::e2e
