#include <windows.h>

#include "os/single_instance.h"
#include "os/text_win.h"

namespace pellux::host::os {

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

void SingleInstance::release() {
  if (handle_ != kNone) {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNone;
  }
}

std::expected<SingleInstance, InstanceError> acquire_single_instance(
    const std::filesystem::path& /*fallback_folder*/) {
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, L"Local\\PelluxRemoteHostSingleInstance");
  if (mutex == nullptr) {
    return std::unexpected(InstanceError{InstanceError::Kind::Unavailable,
                                         "single instance: " + win32_error_text(::GetLastError())});
  }
  // A valid handle together with ERROR_ALREADY_EXISTS means another host created the
  // mutex first; this process is about to exit, so its handle is not kept.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return std::unexpected(InstanceError{InstanceError::Kind::AlreadyRunning, "already running"});
  }
  return SingleInstance(reinterpret_cast<std::intptr_t>(mutex));
}

}  // namespace pellux::host::os
