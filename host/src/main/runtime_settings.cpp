#include "main/runtime_settings.h"

#include <utility>

#include "os/environment.h"

namespace pellux::host::startup {

store::Settings with_relay_override(store::Settings settings,
                                    const std::optional<std::string>& velocane_relay) {
  if (velocane_relay && os::is_valid_utf8(*velocane_relay)) {
    settings.relay_address = *velocane_relay;
  }
  return settings;
}

std::shared_ptr<store::SettingsStore> make_settings_store(
    std::filesystem::path folder, store::Settings settings, store::HostKey key,
    const std::optional<std::string>& velocane_relay, std::atomic<bool>& keep_awake_flag,
    store::UnixClock clock) {
  auto store = std::make_shared<store::SettingsStore>(
      std::move(folder), with_relay_override(std::move(settings), velocane_relay), std::move(key),
      std::move(clock));
  keep_awake_flag.store(store->snapshot().keep_awake);
  return store;
}

}  // namespace pellux::host::startup
