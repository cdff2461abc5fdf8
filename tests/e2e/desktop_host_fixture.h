// The real pellux-host on a private desktop, with the real pellux-client already paired.
//
// Pairing without the consent dialog (which this desktop does not have yet): the client
// makes its device key first (`pellux-client selftest --config DIR` creates it the way every
// command does), and its client ID goes into the `trusted` list of settings.json in a fresh
// data folder before the host's first start. With no host.key yet, that first start makes a
// new key unmarked, so the hand-written list is not taken for tampering: the host signs it
// (trusted_mac), marks the key and keeps the device. start() checks that it did.
//
// The host's environment names only the test's own servers and folders: DISPLAY and
// PULSE_SERVER of the private Xvfb and pulseaudio, APPDATA, HOME and XDG_RUNTIME_DIR in the
// test's folder, both D-Bus addresses on a socket that does not exist (no keyring, logind or
// screen saver of the user's session is reached), the relay off, and port 0 so that the
// system picks a free port and parallel tests never compete for one.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "desktop_process_fixture.h"

namespace pellux::e2e {

struct PrivateDesktop {
  std::string display;                                       // DISPLAY
  std::vector<std::pair<std::string, std::string>> pulse;    // PrivatePulse::client_env()
};

class PairedHost {
 public:
  // Limits that only keep a broken host or client from hanging the run.
  static constexpr std::chrono::seconds kStartLimit{20};

  // `more_env` sets further variables of the host's environment (a private session bus);
  // `program` replaces the pellux-host that runs (a copy in another folder).
  static std::expected<PairedHost, std::string> start(
      const std::filesystem::path& folder, const PrivateDesktop& desktop,
      const std::vector<std::pair<std::string, std::string>>& more_env = {},
      const std::filesystem::path& program = {});

  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& client_id() const { return client_id_; }
  std::string log_text() const { return read_text_file(data_folder() / "host.log"); }
  std::filesystem::path data_folder() const { return folder_ / "appdata" / "Pellux Remote"; }
  bool running() { return process_.running(); }

  // `pellux-client stream ENDPOINT --config DIR` with `options`, run to its end (killed
  // after `limit`).
  ChildResult stream(const std::vector<std::string>& options,
                     std::chrono::seconds limit = std::chrono::seconds(40)) const;

 private:
  PairedHost(std::filesystem::path folder, BackgroundProcess process, std::uint16_t port,
             std::string client_id)
      : folder_(std::move(folder)),
        process_(std::move(process)),
        port_(port),
        client_id_(std::move(client_id)) {}
  std::filesystem::path client_config() const { return folder_ / "client"; }

  std::filesystem::path folder_;
  BackgroundProcess process_;
  std::uint16_t port_ = 0;
  std::string client_id_;
};

}  // namespace pellux::e2e
