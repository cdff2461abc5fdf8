// Choosing a free name in the target folder and creating it exclusively: the naming rule
// without the file system, so that races can be replayed in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "files/sanitize_name.h"

namespace pellux::proto {

// Candidate n of a name: n = 1 is stem + extension, then "photo 2.jpg", "photo 3.jpg", ...
// A candidate longer than `max_bytes` has its stem shortened on a UTF-8 character boundary
// so that the number still fits beside the extension (a name already at the file system's
// limit still gets its " 2").
std::string candidate_name(const NameParts& parts, std::uint64_t n,
                           std::size_t max_bytes = static_cast<std::size_t>(-1));

enum class CreateOutcome {
  Created,
  Exists,  // something of that name appeared after the search found it free
  Failed,  // any other error
};

// Exclusive creations tried before giving up when names keep being taken in between.
inline constexpr int kCreateAttempts = 8;

// Searches the first candidate (within `max_bytes`, as candidate_name) that `taken` reports free and hands it to `create`. An
// Exists outcome restarts the search from the plain name, at most kCreateAttempts creations
// in all. Returns the created name, or nullopt after Failed or the last attempt.
std::optional<std::string> create_unique(
    const NameParts& parts, const std::function<bool(const std::string&)>& taken,
    const std::function<CreateOutcome(const std::string&)>& create,
    std::size_t max_bytes = static_cast<std::size_t>(-1));

}  // namespace pellux::proto
