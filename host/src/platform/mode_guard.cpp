/*
 * Runs a display's restorer at most once, when its guard is destroyed or assigned over.
 */
#include "platform/mode_guard.h"

#include "log/log.h"
#include "platform/mode_fit.h"

namespace pellux::host::platform {

ModeGuard& ModeGuard::operator=(ModeGuard&& other) noexcept {
  if (this != &other) {
    restore();
    restorer_ = std::move(other.restorer_);
  }
  return *this;
}

ModeGuard::~ModeGuard() { restore(); }

void ModeGuard::restore() {
  if (!restorer_) return;
  // Emptying the member first makes a later call return at once.
  auto restorer = std::move(restorer_);
  log(fit_restored_log(restorer->restore()));
}

}  // namespace pellux::host::platform
