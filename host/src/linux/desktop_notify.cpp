/*
 * Takes notifications from any thread into a queue that one worker empties in order over the
 * session bus. notify() cuts both texts before it takes the lock, so the queue holds only text
 * already within its limits. run() removes one entry at a time and send() does the bus work with
 * the mutex free, so a slow server holds up later notifications but not the callers. The queue and
 * the stop flag share that mutex, and one condition variable wakes the worker for either.
 */
#include "linux/desktop_notify.h"

#include <system_error>

#include "common/thread_name.h"
#include "common/utf8.h"
#include "linux/desktop_dbus.h"
#include "log/log.h"

namespace pellux::host::linux_desktop {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// A failed query counts as no markup support, so send() still tries to deliver the text,
// unescaped.
bool renders_body_markup(GDBusConnection* bus, std::chrono::milliseconds timeout) {
  auto caps = call(bus, kName, kPath, kName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                   timeout);
  if (!caps) return false;
  GVariantIter* iter = nullptr;
  g_variant_get(caps->get(), "(as)", &iter);
  const gchar* cap = nullptr;
  bool markup = false;
  while (g_variant_iter_loop(iter, "&s", &cap)) {
    if (std::string_view(cap) == "body-markup") markup = true;
  }
  // g_variant_get allocated this iterator for the array, so it is freed by hand.
  g_variant_iter_free(iter);
  return markup;
}

}  // namespace

// Counts UTF-16 units but cuts between code points: with max_units 3, an "a" and two emoji of 2
// units each keep the "a" and the first emoji (1 + 2 = 3); the second would make 5 and ends the
// loop.
std::string cut_utf16(std::string_view text, std::size_t max_units) {
  const std::u32string code_points = proto::decode_utf8_lossy(text);
  std::size_t units = 0;
  std::size_t keep = 0;
  for (char32_t c : code_points) {
    if (units + proto::utf16_units(c) > max_units) break;
    units += proto::utf16_units(c);
    ++keep;
  }
  return proto::encode_utf8(std::u32string_view(code_points).substr(0, keep));
}

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

Notifier::Notifier(NotifierConfig config, LogFn log)
    : config_(std::move(config)), log_(std::move(log)) {
  // If no thread can be started, worker_ stays unjoinable, which notify() and the destructor both
  // test.
  try {
    worker_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    say("notification: no worker thread; notifications are dropped");
  }
}

Notifier::~Notifier() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the worker cannot miss it between testing its condition and
    // going to sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void Notifier::notify(std::string_view title, std::string_view text, std::size_t max_text_units) {
  std::string cut_title = cut_utf16(title, kNotificationTitleUnits);
  std::string cut_text = cut_utf16(text, max_text_units);
  {
    std::lock_guard lock(mutex_);
    // The entry being sent has already left the queue and does not count towards the limit.
    if (worker_.joinable() && queue_.size() < config_.queue_limit) {
      queue_.emplace_back(std::move(cut_title), std::move(cut_text));
      wake_.notify_one();
      return;
    }
  }
  say("notification: dropped: " + std::to_string(config_.queue_limit) + " are waiting");
}

void Notifier::run() {
  proto::set_current_thread_name("vc-notify");
  for (;;) {
    std::pair<std::string, std::string> next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Tested before the queue is read, so stopping discards waiting entries instead of sending
      // them first.
      if (stopping_) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    send(next.first, next.second);
  }
}

void Notifier::send(const std::string& title, const std::string& text) {
  // A connection per notification: they are rare, and this way a notification server
  // (or a bus) that restarted in between costs nothing.
  auto bus = connect_bus(config_.session_bus_address, G_BUS_TYPE_SESSION, config_.timeout);
  if (!bus) {
    say("notification: dropped: " + bus.error());
    return;
  }
  // Escaping comes after the cut, so the limit counts the characters shown and no entity is split.
  const std::string body =
      renders_body_markup(bus->get(), config_.timeout) ? escape_markup(text) : text;
  auto sent = call(bus->get(), kName, kPath, kName, "Notify",
                   g_variant_new("(susssasa{sv}i)", kNotificationApp, 0u, "", title.c_str(),
                                 body.c_str(), nullptr, nullptr, -1),
                   G_VARIANT_TYPE("(u)"), config_.timeout);
  if (!sent) say("notification: dropped: " + sent.error());
}

namespace {

Notifier& process_notifier() {
  // Never destroyed: the host ends without joining its threads, and a destructor at exit
  // would wait for a call in flight.
  static Notifier* const notifier =
      new Notifier(NotifierConfig{}, [](std::string_view line) { host::log(line); });
  return *notifier;
}

}  // namespace

void notify(std::string_view title, std::string_view text) { process_notifier().notify(title, text); }

void notify_message(std::string_view title, std::string_view text) {
  process_notifier().notify(title, text, kMessageTextUnits);
}

void tray_notification(std::string_view text) { notify(kNotificationApp, text); }

}  // namespace pellux::host::linux_desktop
