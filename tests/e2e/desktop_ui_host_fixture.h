// The real pellux-host with its desktop user interface on a private desktop, and the real
// pellux-client as the device that pairs with it or connects to it.
//
// The host's environment names only the test's own servers and folders: DISPLAY of the
// private Xvfb, DBUS_SESSION_BUS_ADDRESS of the private session bus with the fake
// notification and screen-saver services (desktop_ui_bus_fixture.h), DBUS_SYSTEM_BUS_ADDRESS
// on a socket that does not exist (logind is unreachable, so a lock can only go to the fake
// screen saver), a PATH holding one empty folder (no xdg-screensaver or loginctl of this
// machine can lock anything), APPDATA, HOME and XDG_RUNTIME_DIR in the test's folder, the
// relay off, English texts, and port 0 so that parallel tests never compete for a port.
//
// settings.json is written by the test before the host's first start; with no host.key yet
// that first start signs a hand-written paired list instead of taking it for tampering, so a
// test can start with a device already paired, even with a grant that runs out soon.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "desktop_process_fixture.h"

namespace pellux::e2e {

// The pellux-client side: one device key in a folder of its own.
class UiClient {
 public:
  // Makes the device key in `folder` (created) and reads its client ID.
  static std::expected<UiClient, std::string> create(const std::filesystem::path& folder);
  const std::string& client_id() const { return client_id_; }

  // `pellux-client pair ENDPOINT --name NAME [--grant MINUTES]`, run to its end on a thread
  // of its own (killed after `limit`) while the test answers on screen.
  std::future<ChildResult> pair(const std::string& endpoint, const std::string& name,
                                std::optional<int> grant_minutes,
                                std::chrono::seconds limit = std::chrono::seconds(60)) const;
  // The same by another road: `road` stands where ENDPOINT stood (e.g. {"--relay", "H:P",
  // "--host-id", ID}).
  std::future<ChildResult> pair_by(const std::vector<std::string>& road, const std::string& name,
                                   std::optional<int> grant_minutes,
                                   std::chrono::seconds limit = std::chrono::seconds(60)) const;
  // `pellux-client input ENDPOINT FILE` with a script that only waits `hold`: an authorized
  // connection that stays open for that long unless the host ends it first.
  std::future<ChildResult> hold_connection(const std::string& endpoint,
                                           std::chrono::seconds hold) const;
  // `pellux-client hello ENDPOINT`, run to its end.
  ChildResult hello(const std::string& endpoint) const;
  ChildResult hello_by(const std::vector<std::string>& road) const;

 private:
  UiClient(std::filesystem::path folder, std::string client_id)
      : folder_(std::move(folder)), client_id_(std::move(client_id)) {}
  std::vector<std::string> env() const;
  std::filesystem::path folder_;
  std::string client_id_;
};

struct UiHostSetup {
  std::string display;
  std::string session_bus;
  std::string settings_json;  // the whole settings.json of the first start
};

class UiHost {
 public:
  // Limits that only keep a broken host from hanging the run.
  static constexpr std::chrono::seconds kStartLimit{20};

  // Starts the host and waits until it listens and its tray is up (the GTK loop runs).
  static std::expected<UiHost, std::string> start(const std::filesystem::path& folder,
                                                  const UiHostSetup& setup);

  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path data_folder() const { return folder_ / "appdata" / "Pellux Remote"; }
  std::string log_text() const { return read_text_file(data_folder() / "host.log"); }
  // What the host wrote to standard output and error (the log's lines and anything else).
  std::string output_text() const { return read_text_file(folder_ / "host.out"); }
  std::string settings_text() const { return read_text_file(data_folder() / "settings.json"); }
  // Waits (at most `limit`) for a line of host.log containing `part`.
  bool wait_for_log(std::string_view part, std::chrono::milliseconds limit) const;

  // Waits (at most `limit`) for the host to end by itself; its exit code, or nothing when
  // it still ran (it is then left running) or did not exit normally.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
  bool running() { return process_.running(); }

 private:
  UiHost(std::filesystem::path folder, BackgroundProcess process, std::uint16_t port)
      : folder_(std::move(folder)), process_(std::move(process)), port_(port) {}

  std::filesystem::path folder_;
  BackgroundProcess process_;
  std::uint16_t port_ = 0;
};

// A paired-list entry of settings.json: permanent without `expires_at`.
std::string trusted_entry(const std::string& client_id, const std::string& name,
                          std::optional<std::int64_t> expires_at);
// A settings.json with the relay off, these entries and the extra top-level fields
// (`"receive_files": true, …`, may be empty).
std::string settings_json(const std::vector<std::string>& trusted, const std::string& extra = {});

std::int64_t unix_now();

}  // namespace pellux::e2e
