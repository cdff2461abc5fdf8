#include "main/paired_list_check.h"

#include "store/host_key.h"

namespace pellux::host::startup {

std::expected<CheckedStart, std::string> load_checked_settings(
    const std::filesystem::path& folder, const store::KeyProtection& protection, const LogLine& log) {
  store::Settings settings = store::load(folder);
  // One read of host.key tells both the key and whether it is marked, so a keyring that stops
  // answering in between cannot make a marked file look unmarked.
  auto loaded = store::load_key(folder, protection);
  if (!loaded) return std::unexpected(loaded.error());
  const bool marked = loaded->marked;
  if (store::check_paired_list(settings, loaded->key, marked)) {
    log(kTamperedListLine);
    settings.trusted.clear();
  }
  if (!marked) (void)store::write_marked(folder, loaded->key, protection);
  (void)store::save(folder, settings, loaded->key);
  return CheckedStart{std::move(settings), std::move(loaded->key)};
}

}  // namespace pellux::host::startup
