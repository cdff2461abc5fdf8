/*
 * Hands out the reported name unchanged if it passes the UTF-8 check, otherwise a copy of the
 * fallback.
 */
#include "platform/computer_name.h"

#include "os/environment.h"

namespace pellux::host::platform {

std::string computer_name_or(const std::optional<std::string>& raw, std::string_view fallback) {
  if (raw && os::is_valid_utf8(*raw)) return *raw;
  return std::string(fallback);
}

}  // namespace pellux::host::platform
