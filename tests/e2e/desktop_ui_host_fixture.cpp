/*
 * Runs the host program in the background and the client program as child processes against it.
 * UiHost::start lays out a folder tree, writes the settings, builds the environment from nothing
 * and polls the host's log until it shows a port and the tray; endpoint() then gives that port to
 * the client calls. To start with a paired device, create the UiClient first, since its ID goes
 * through trusted_entry and settings_json into the host's setup. Pairing and held connections run
 * on their own threads behind futures, while hello blocks its caller.
 */
#include "desktop_ui_host_fixture.h"

#include <ctime>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "common/encoding.h"
#include "desktop_host_log.h"
#include "key_store.h"

namespace pellux::e2e {

namespace fs = std::filesystem;

namespace {

const std::string kHost = PELLUX_HOST_BINARY;
const std::string kClient = PELLUX_CLIENT_BINARY;

}  // namespace

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Doubled braces are fmt's escape for one literal brace. ID "ab", name "tv" and expiry 100 give
// {"public_key": "ab", "name": "tv", "expires_at": 100}; without an expiry the last value is null.
// The name goes in unescaped, so it must not contain quotes or backslashes.
std::string trusted_entry(const std::string& client_id, const std::string& name,
                          std::optional<std::int64_t> expires_at) {
  return fmt::format(R"({{"public_key": "{}", "name": "{}", "expires_at": {}}})", client_id, name,
                     expires_at ? std::to_string(*expires_at) : "null");
}

// The comma after the extra fields is added here, so they must not end with one of their own. An
// empty list of entries gives "trusted": [].
std::string settings_json(const std::vector<std::string>& trusted, const std::string& extra) {
  return fmt::format("{{\n  \"relay_address\": \"off\",{}\n  \"trusted\": [{}]\n}}\n",
                     extra.empty() ? "" : "\n  " + extra + ",", fmt::join(trusted, ", "));
}

std::expected<UiClient, std::string> UiClient::create(const fs::path& folder) {
  // The client program keeps its device key where this makes it (key_store.h is the
  // program's own code), so the test knows the client ID before the first connection.
  auto key = client::load_or_create_device_key(folder / "config");
  if (!key) return std::unexpected("the client's device key: " + key.error());
  fs::create_directories(folder / "home");
  return UiClient(folder, proto::hex_lower(key->key.public_key()));
}

std::vector<std::string> UiClient::env() const {
  return environment_with({{"HOME", (folder_ / "home").string()}});
}

std::future<ChildResult> UiClient::pair(const std::string& endpoint, const std::string& name,
                                        std::optional<int> grant_minutes,
                                        std::chrono::seconds limit) const {
  return pair_by({endpoint}, name, grant_minutes, limit);
}

std::future<ChildResult> UiClient::pair_by(const std::vector<std::string>& road, const std::string& name,
                                           std::optional<int> grant_minutes,
                                           std::chrono::seconds limit) const {
  std::vector<std::string> args{"pair"};
  args.insert(args.end(), road.begin(), road.end());
  args.insert(args.end(), {"--name", name, "--config", (folder_ / "config").string()});
  if (grant_minutes) {
    args.push_back("--grant");
    args.push_back(std::to_string(*grant_minutes));
  }
  // Arguments and environment are captured by value, so the thread does not depend on this object
  // staying alive. The future must be kept: one from std::async blocks in its destructor until the
  // child has ended, so dropping it would stall the test on this line.
  return std::async(std::launch::async, [args, env = env(), limit] {
    return run_child(kClient, args, env, limit);
  });
}

std::future<ChildResult> UiClient::hold_connection(const std::string& endpoint,
                                                   std::chrono::seconds hold) const {
  const fs::path script = folder_ / "hold.txt";
  // The script takes milliseconds, so a hold of 5 s writes "sleep 5000". The temporary stream
  // closes the file before the client is started.
  std::ofstream(script) << "sleep " << std::chrono::milliseconds(hold).count() << "\n";
  std::vector<std::string> args{"input", endpoint, script.string(), "--config",
                                (folder_ / "config").string()};
  return std::async(std::launch::async, [args, env = env(), hold] {
    // The extra 20 s leave room for connecting and shutting down: a 5 s hold is given 25 s in all.
    return run_child(kClient, args, env, hold + std::chrono::seconds(20));
  });
}

ChildResult UiClient::hello(const std::string& endpoint) const { return hello_by({endpoint}); }

ChildResult UiClient::hello_by(const std::vector<std::string>& road) const {
  std::vector<std::string> args{"hello"};
  args.insert(args.end(), road.begin(), road.end());
  args.insert(args.end(), {"--config", (folder_ / "config").string()});
  return run_child(kClient, args, env(), std::chrono::seconds(30));
}

std::expected<UiHost, std::string> UiHost::start(const fs::path& folder, const UiHostSetup& setup) {
  for (const char* sub : {"appdata", "home", "run", "bin"}) fs::create_directories(folder / sub);
  // The XDG base directory specification requires the runtime directory to be accessible to its
  // owner alone.
  fs::permissions(folder / "run", fs::perms::owner_all);
  // Must match data_folder(), through which the log and settings are read later, and lie under the
  // APPDATA set below.
  const fs::path data = folder / "appdata" / "Pellux Remote";
  fs::create_directories(data);
  std::ofstream(data / "settings.json") << setup.settings_json;

  // The whole environment, nothing of the test's own session: a variable the host reads that
  // is missing here would otherwise reach the user's desktop.
  const std::map<std::string, std::string> env = {
      {"PATH", (folder / "bin").string()},
      {"APPDATA", (folder / "appdata").string()},
      {"HOME", (folder / "home").string()},
      {"XDG_RUNTIME_DIR", (folder / "run").string()},
      {"DISPLAY", setup.display},
      {"DBUS_SESSION_BUS_ADDRESS", setup.session_bus},
      {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder / "no-system-bus").string()},
      // GTK keeps its settings in memory instead of asking dconf on the bus.
      {"GSETTINGS_BACKEND", "memory"},
      {"COMPUTERNAME", "e2e-desktop"},
      {"PELLUX_LANG", "en"},
      {"VELOCANE_PORT", "0"}};
  ProcessLaunch launch;
  launch.program = kHost;
  for (const auto& [name, value] : env) launch.env.push_back(name + "=" + value);
  launch.output = folder / "host.out";
  auto process = BackgroundProcess::start(launch);
  if (!process) return std::unexpected(process.error());

  std::optional<std::uint16_t> port;
  const bool up = wait_until(
      [&] {
        // The log is read afresh on each poll, and both signs are needed: the port alone does not
        // show that the tray is up. A host that has exited ends the wait early.
        const std::string log = read_text_file(data / "host.log");
        port = listening_port(log);
        return (port && log.find("] tray: ") != std::string::npos) || !process->running();
      },
      kStartLimit);
  // The wait also succeeds when the host exits, so the port and the process are checked again.
  // This catches a host that logged both signs and then died.
  if (!up || !port || !process->running()) {
    return std::unexpected("the host did not start its tray; its output:\n" +
                           read_text_file(folder / "host.out"));
  }
  return UiHost(folder, std::move(*process), *port);
}

// The search covers the log from its beginning, so a line written before this call matches
// immediately.
bool UiHost::wait_for_log(std::string_view part, std::chrono::milliseconds limit) const {
  return wait_until([&] { return log_text().find(part) != std::string::npos; }, limit);
}

std::optional<int> UiHost::wait_for_exit(std::chrono::milliseconds limit) {
  if (!wait_until([&] { return !process_.running(); }, limit)) return std::nullopt;
  // Reached only once the host has ended by itself, so stop() is called here for the exit code.
  return process_.stop();
}

}  // namespace pellux::e2e
