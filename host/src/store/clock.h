// "Now" for the paired-device rules: whole seconds since 1970-01-01 UTC, a clock set before
// 1970 counting as 0. Injected wherever a rule depends on it, so tests set the time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace pellux::host::store {

using UnixClock = std::function<std::int64_t()>;

inline std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
  const auto s = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

inline std::int64_t system_unix_seconds() { return unix_seconds(std::chrono::system_clock::now()); }

}  // namespace pellux::host::store
