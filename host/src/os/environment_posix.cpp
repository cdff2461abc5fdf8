#include <cstdlib>
#include <string>

#include "os/environment.h"

namespace pellux::host::os {

std::optional<std::string> env_text(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace pellux::host::os
