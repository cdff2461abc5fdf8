// Reading the real host's log in the desktop end-to-end tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellux::e2e {

// The port of the host log's "listening on port N" line, once it is there.
inline std::optional<std::uint16_t> listening_port(const std::string& log) {
  constexpr std::string_view kLine = "] listening on port ";
  const auto at = log.find(kLine);
  if (at == std::string::npos) return std::nullopt;
  const auto end = log.find('\n', at);
  if (end == std::string::npos) return std::nullopt;
  return static_cast<std::uint16_t>(
      std::stoi(log.substr(at + kLine.size(), end - at - kLine.size())));
}

}  // namespace pellux::e2e
