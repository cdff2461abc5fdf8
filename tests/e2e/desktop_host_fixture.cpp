#include "desktop_host_fixture.h"

#include <fstream>
#include <map>
#include <optional>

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

std::expected<PairedHost, std::string> PairedHost::start(
    const fs::path& folder, const PrivateDesktop& desktop,
    const std::vector<std::pair<std::string, std::string>>& more_env, const fs::path& program) {
  for (const char* sub : {"appdata", "home", "run"}) fs::create_directories(folder / sub);
  fs::permissions(folder / "run", fs::perms::owner_all);
  const fs::path config = folder / "client";
  const std::vector<std::string> client_env = environment_with({{"HOME", (folder / "home").string()}});

  // The client's own program makes its key; the self-test talks only to a host side inside
  // the client process, on the loopback address.
  const ChildResult made = run_child(kClient, {"selftest", "--config", config.string()},
                                     client_env, std::chrono::seconds(30));
  if (made.exit_code != 0) {
    return std::unexpected("pellux-client selftest failed: " + made.out + made.err);
  }
  auto key = client::load_or_create_device_key(config);
  if (!key) return std::unexpected("the client's device key: " + key.error());
  if (key->created) return std::unexpected(std::string("pellux-client made no device key"));
  const std::string client_id = proto::hex_lower(key->key.public_key());

  const fs::path data = folder / "appdata" / "Pellux Remote";
  fs::create_directories(data);
  std::ofstream(data / "settings.json")
      << fmt::format(R"({{
  "relay_address": "off",
  "trusted": [{{"public_key": "{}", "name": "e2e client", "expires_at": null}}]
}}
)",
                     client_id);

  const std::string no_bus = "unix:path=" + (folder / "no-bus").string();
  std::map<std::string, std::optional<std::string>> changes = {
      {"APPDATA", (folder / "appdata").string()},
      {"HOME", (folder / "home").string()},
      {"XDG_RUNTIME_DIR", (folder / "run").string()},
      {"XDG_CONFIG_HOME", std::nullopt},
      {"DBUS_SESSION_BUS_ADDRESS", no_bus},
      {"DBUS_SYSTEM_BUS_ADDRESS", no_bus},
      {"DISPLAY", desktop.display},
      {"XAUTHORITY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"PULSE_RUNTIME_PATH", std::nullopt},
      {"COMPUTERNAME", "e2e-desktop"},
      {"PELLUX_LANG", "en"},
      {"VELOCANE_RELAY", std::nullopt},
      {"VELOCANE_PORT", "0"}};
  for (const auto& [name, value] : desktop.pulse) changes[name] = value;
  for (const auto& [name, value] : more_env) changes[name] = value;

  ProcessLaunch launch;
  launch.program = program.empty() ? fs::path(kHost) : program;
  launch.env = environment_with(changes);
  launch.output = folder / "host.out";
  auto process = BackgroundProcess::start(launch);
  if (!process) return std::unexpected(process.error());

  std::optional<std::uint16_t> port;
  const bool up = wait_until(
      [&] {
        port = listening_port(read_text_file(data / "host.log"));
        return port.has_value() || !process->running();
      },
      kStartLimit);
  if (!up || !port) {
    return std::unexpected("the host did not start listening; its output:\n" +
                           read_text_file(folder / "host.out"));
  }
  // The list survived the first start: signed and kept, not dropped as tampered.
  const std::string settings = read_text_file(data / "settings.json");
  if (settings.find(client_id) == std::string::npos ||
      settings.find("\"trusted_mac\": \"") == std::string::npos ||
      settings.find("\"trusted_mac\": \"\"") != std::string::npos) {
    return std::unexpected("the host did not keep the hand-written pairing:\n" + settings);
  }
  return PairedHost(folder, std::move(*process), *port, client_id);
}

ChildResult PairedHost::stream(const std::vector<std::string>& options,
                               std::chrono::seconds limit) const {
  std::vector<std::string> args{"stream", endpoint(), "--config", client_config().string()};
  args.insert(args.end(), options.begin(), options.end());
  return run_child(kClient, args, environment_with({{"HOME", (folder_ / "home").string()}}),
                   limit);
}

}  // namespace pellux::e2e
