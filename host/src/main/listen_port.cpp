#include "main/listen_port.h"

namespace pellux::host::startup {

std::uint16_t listening_port(std::optional<std::string_view> value) {
  if (!value) return kDefaultPort;
  std::string_view text = *value;
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return kDefaultPort;
  std::uint32_t port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return kDefaultPort;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked per digit, so a long run of digits cannot wrap around into range.
    if (port > 65535) return kDefaultPort;
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace pellux::host::startup
