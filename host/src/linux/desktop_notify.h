// Desktop notifications: the Linux form of the tray balloon (the platform's
// tray_notification), shown by the desktop's notification server through
// org.freedesktop.Notifications.Notify on the session bus.
//
// A notification carries the app name "Pellux Remote", no icon, no actions and the server's
// default expiry. Its title is cut to 63 UTF-16 units and its text to 255, the cuts of the
// Windows balloon, never inside a character; text that is not valid UTF-8 has its bad bytes
// replaced, as D-Bus carries only valid UTF-8. The text is plain: when the server renders
// markup in bodies (its "body-markup" capability), &, < and > are escaped, so that a device
// name can never turn into markup.
//
// notify() returns at once: a worker thread "vc-notify" sends one notification after the
// other over a private connection, each step bounded by the time-out (2 s). When no
// notification server answers, the notification is dropped with one log line
// ("notification: dropped: …"). At most 16 wait to be sent; one beyond that is dropped and
// logged the same way.
//
// Threads: notify may be called from any thread. Lifetime: a Notifier's destructor drops
// what is still waiting and returns once the call in flight (if any) has ended. The
// process-wide one behind the free notify() lives until the process ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "linux/desktop_program.h"

namespace pellux::host::linux_desktop {

inline constexpr const char* kNotificationApp = "Pellux Remote";
inline constexpr std::size_t kNotificationTitleUnits = 63;
inline constexpr std::size_t kNotificationTextUnits = 255;
// A message that Windows shows in a message box (the welcome of every start) rather than in
// a balloon keeps its whole text.
inline constexpr std::size_t kMessageTextUnits = 4096;

// Pure. The longest prefix of `text` (made valid UTF-8 first) that takes at most
// `max_units` UTF-16 code units; a character that would not fit whole is left out.
std::string cut_utf16(std::string_view text, std::size_t max_units);

// Pure. `text` with &, < and > written as the entities of the notification markup.
std::string escape_markup(std::string_view text);

struct NotifierConfig {
  std::optional<std::string> session_bus_address;  // nothing: this session's bus
  std::chrono::milliseconds timeout = std::chrono::seconds(2);
  std::size_t queue_limit = 16;
};

class Notifier {
 public:
  // Starts the worker. `log` may be empty.
  Notifier(NotifierConfig config, LogFn log);
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  ~Notifier();

  // Queues a notification and returns at once; its text is cut to `max_text_units`.
  void notify(std::string_view title, std::string_view text,
              std::size_t max_text_units = kNotificationTextUnits);

 private:
  void run();
  void send(const std::string& title, const std::string& text);
  void say(std::string_view line) const {
    if (log_) log_(line);
  }

  const NotifierConfig config_;
  const LogFn log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::string, std::string>> queue_;  // guarded by mutex_
  bool stopping_ = false;                                   // guarded by mutex_
  std::thread worker_;
};

// Shows a notification through the process-wide Notifier (this session's bus, the host's
// log), created on first use.
void notify(std::string_view title, std::string_view text);

// As notify, with the text cut only at kMessageTextUnits: for the messages that the Windows
// host shows in a message box.
void notify_message(std::string_view title, std::string_view text);

// The platform's tray notification: notify with the title "Pellux Remote".
void tray_notification(std::string_view text);

}  // namespace pellux::host::linux_desktop
