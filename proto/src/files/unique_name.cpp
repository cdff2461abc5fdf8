#include "files/unique_name.h"

namespace pellux::proto {

std::string candidate_name(const NameParts& parts, std::uint64_t n, std::size_t max_bytes) {
  const std::string number = n <= 1 ? std::string() : " " + std::to_string(n);
  std::string stem = parts.stem;
  const std::size_t fixed = number.size() + parts.extension.size();
  if (stem.size() + fixed > max_bytes && max_bytes > fixed) {
    std::size_t keep = max_bytes - fixed;
    // Back to the start of a character: UTF-8 continuation bytes are 10xxxxxx.
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(keep);
    // Keep at least one character: a name that starts with its extension's dot would hide it.
    if (stem.empty()) stem = parts.stem.substr(0, 1);
  }
  return stem + number + parts.extension;
}

std::optional<std::string> create_unique(
    const NameParts& parts, const std::function<bool(const std::string&)>& taken,
    const std::function<CreateOutcome(const std::string&)>& create, std::size_t max_bytes) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string candidate = candidate_name(parts, 1, max_bytes);
    for (std::uint64_t n = 2; taken(candidate); ++n) candidate = candidate_name(parts, n, max_bytes);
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
