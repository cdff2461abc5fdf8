#include "files/unique_name.h"

namespace pellux::proto {

std::string candidate_name(const NameParts& parts, std::uint64_t n) {
  if (n <= 1) return parts.stem + parts.extension;
  return parts.stem + " " + std::to_string(n) + parts.extension;
}

std::optional<std::string> create_unique(
    const NameParts& parts, const std::function<bool(const std::string&)>& taken,
    const std::function<CreateOutcome(const std::string&)>& create) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string candidate = candidate_name(parts, 1);
    for (std::uint64_t n = 2; taken(candidate); ++n) candidate = candidate_name(parts, n);
    switch (create(candidate)) {
      case CreateOutcome::Created:
        return candidate;
      case CreateOutcome::Exists:
        continue;
      case CreateOutcome::Failed:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace pellux::proto
