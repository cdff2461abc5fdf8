// The thread's place in COM and Media Foundation, held for as long as a pipeline runs:
// CoInitializeEx with COINIT_MULTITHREADED (the thread joins the multithreaded apartment,
// which the asynchronous encoders call back into) and MFStartup with version 0x20070 and a
// full start-up. Undone in reverse order by the destructor.
//
// Threads: created and destroyed on the same thread. Move-only.
#pragma once

#include <expected>
#include <string>

namespace pellux::host::win {

class MediaFoundationSession {
 public:
  // Error: "MFStartup: {}" with the system's text (a failed COM start-up is reported the
  // same way, since Media Foundation cannot start without it).
  static std::expected<MediaFoundationSession, std::string> start();

  MediaFoundationSession(MediaFoundationSession&& other) noexcept;
  MediaFoundationSession& operator=(MediaFoundationSession&&) = delete;
  MediaFoundationSession(const MediaFoundationSession&) = delete;
  ~MediaFoundationSession();

 private:
  MediaFoundationSession(bool com, bool mf) : com_(com), mf_(mf) {}
  bool com_ = false;  // CoUninitialize is owed
  bool mf_ = false;   // MFShutdown is owed
};

}  // namespace pellux::host::win
