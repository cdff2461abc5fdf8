#include "main/paired_list_check.h"

#include "store/host_key.h"

namespace pellux::host::startup {

store::Settings load_checked_settings(const std::filesystem::path& folder,
                                      const store::KeyProtection& protection, const LogLine& log) {
  store::Settings settings = store::load(folder);
  const store::HostKey key = store::load_or_create(folder, protection);
  const bool marked = store::is_marked(folder, protection);
  if (store::check_paired_list(settings, key, marked)) {
    log(kTamperedListLine);
    settings.trusted.clear();
  }
  if (!marked) (void)store::write_marked(folder, key, protection);
  (void)store::save(folder, settings, protection);
  return settings;
}

}  // namespace pellux::host::startup
