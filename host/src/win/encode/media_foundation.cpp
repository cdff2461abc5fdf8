#include "win/encode/media_foundation.h"

#include <windows.h>
#include <mfapi.h>
#include <objbase.h>

#include <fmt/format.h>

#include "win/display/win_error.h"

namespace pellux::host::win {

// MF_VERSION as the Windows 7 SDK and later define it (MF_SDK_VERSION 2, MF_API_VERSION 0x70).
constexpr ULONG kMfVersion = 0x20070;

std::expected<MediaFoundationSession, std::string> MediaFoundationSession::start() {
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // S_FALSE: this thread was already in the apartment; the call still counts.
  const bool com_owed = SUCCEEDED(com);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) {
    return std::unexpected(fmt::format("MFStartup: {}", hresult_text(com)));
  }
  if (const HRESULT hr = ::MFStartup(kMfVersion, MFSTARTUP_FULL); FAILED(hr)) {
    if (com_owed) ::CoUninitialize();
    return std::unexpected(fmt::format("MFStartup: {}", hresult_text(hr)));
  }
  return MediaFoundationSession(com_owed, true);
}

MediaFoundationSession::MediaFoundationSession(MediaFoundationSession&& other) noexcept
    : com_(other.com_), mf_(other.mf_) {
  other.com_ = false;
  other.mf_ = false;
}

MediaFoundationSession::~MediaFoundationSession() {
  if (mf_) ::MFShutdown();
  if (com_) ::CoUninitialize();
}

}  // namespace pellux::host::win
