// The session bus of the desktop UI tests: a dbus-daemon of the test's own, listening in the
// test's folder with a configuration written there (it activates nothing, so only the fakes
// below answer), and fake desktop services on it that record what the host asks of them:
//   org.freedesktop.Notifications  Notify (the host's notifications), GetCapabilities,
//                                  GetServerInformation
//   org.freedesktop.ScreenSaver    Lock on /ScreenSaver and /org/freedesktop/ScreenSaver
// The user's session bus is never reached. Each object stops what it started when
// destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_process_fixture.h"

typedef struct _GMainLoop GMainLoop;

namespace pellux::e2e {

inline constexpr std::string_view kNoDbus =
    "dbus-daemon is not installed (Debian package dbus); the desktop UI tests need a private "
    "session bus";

class PrivateSessionBus {
 public:
  // Starts the daemon in `folder` (created) and waits (at most 10 s) for its address.
  static std::expected<PrivateSessionBus, std::string> start(const std::filesystem::path& folder);
  const std::string& address() const { return address_; }

 private:
  PrivateSessionBus(BackgroundProcess process, std::string address)
      : process_(std::move(process)), address_(std::move(address)) {}
  BackgroundProcess process_;
  std::string address_;
};

// One notification as the host sent it.
struct Notification {
  std::string app;
  std::string title;
  std::string body;
};

class FakeDesktopServices {
 public:
  // Connects to the bus at `address` and owns both names before returning; the error says
  // what failed.
  static std::expected<std::unique_ptr<FakeDesktopServices>, std::string> start(
      const std::string& address);
  ~FakeDesktopServices();
  FakeDesktopServices(const FakeDesktopServices&) = delete;
  FakeDesktopServices& operator=(const FakeDesktopServices&) = delete;

  std::vector<Notification> notifications();
  // The object paths of the Lock calls so far, in order.
  std::vector<std::string> locks();
  // Waits (at most `limit`) for a notification whose body contains `part`.
  bool wait_for_notification(std::string_view part, std::chrono::milliseconds limit);
  // Waits (at most `limit`) until at least `count` Lock calls arrived.
  bool wait_for_locks(std::size_t count, std::chrono::milliseconds limit);

 private:
  FakeDesktopServices() = default;
  void run(std::string address);
  void record_notification(Notification n);
  void record_lock(std::string path);
  friend struct FakeCalls;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;                      // guarded by mutex_
  std::string setup_error_;                 // guarded by mutex_
  GMainLoop* loop_ = nullptr;               // guarded by mutex_
  std::vector<Notification> notifications_;  // guarded by mutex_
  std::vector<std::string> locks_;          // guarded by mutex_
  std::thread thread_;
};

}  // namespace pellux::e2e
