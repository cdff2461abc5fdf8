#include "helper_process.h"

namespace pellux::client {

// The direct path is built for the POSIX client first; the Windows client says so.
std::expected<std::unique_ptr<HelperProcess>, std::string> HelperProcess::start(const std::filesystem::path& program,
                                                                               const std::vector<std::string>&) {
  return std::unexpected("cannot start " + program.string() + ": the direct path is not available on Windows yet");
}

std::optional<std::filesystem::path> default_direct_peer() { return std::nullopt; }

}  // namespace pellux::client
