// A log sink for tests: collects the lines a component logs from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pellux::host::test_support {

class LogLines {
 public:
  // The returned function keeps a pointer to this object, so the object must outlive whatever
  // component logs through it. Each line is copied into a string because the view may not last
  // past the call.
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t count_starting(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }
  std::string dump() const {
    std::string all;
    // Goes through lines(), which copies under the lock. Holding mutex_ here as well would
    // deadlock, since std::mutex is not recursive.
    for (const std::string& l : lines()) all += l + "\n";
    return all;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace pellux::host::test_support
