#include <windows.h>

#include "os/keep_awake.h"

namespace pellux::host::os {
namespace {

// The execution state belongs to the calling thread and ends with it, so the
// requirement also ends with the keep-awake thread (and the process).
class ExecutionStateInhibitor final : public SleepInhibitor {
 public:
  std::expected<void, std::string> apply(bool keep_awake) override {
    const EXECUTION_STATE state =
        keep_awake ? (ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS;
    if (::SetThreadExecutionState(state) == 0) {
      return std::unexpected(std::string("SetThreadExecutionState failed"));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<SleepInhibitor> make_system_sleep_inhibitor() {
  return std::make_unique<ExecutionStateInhibitor>();
}

}  // namespace pellux::host::os
