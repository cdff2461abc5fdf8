#include "platform.h"

#include <system_error>

namespace pellux::client {

std::expected<TempDir, std::string> TempDir::create(std::string_view prefix) {
  auto path = make_private_temp_dir(prefix);
  if (!path) return std::unexpected(path.error());
  return TempDir(std::move(*path));
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;  // best effort: a leftover temporary folder is harmless
  std::filesystem::remove_all(path_, ec);
}

}  // namespace pellux::client
