// The host's diagnostic log: one free-text line per event, prefixed with the wall-clock time,
// written to standard error and to host.log in the data folder. No levels, no configuration;
// under systemd, standard error carries the journal's priority prefixes (use_journal_priorities).
//
// Line format: "[<seconds since 1970>.<milliseconds, 3 digits>] <message>\n" (a clock before
// 1970 prints 0.000; the fraction is truncated, never rounded up into the next second). The
// message is written unchanged, line breaks included: the host's own messages are trusted.
// Text that a client supplied (device names, paths, error texts from the peer) must go
// through log_safe first, so that it cannot start a forged line of its own.
//
// Thread-safety: log may be called from any thread at any time, also before open_log (those
// lines reach standard error only) and during static destruction. Each line reaches the file
// in one piece under the log lock; the clock is read and the line formatted before the lock
// is taken, so lines of different threads may appear slightly out of time order. The log lock
// is a leaf: nothing is called while it is held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "log/log_file.h"

namespace pellux::host {

// A host.log larger than this at start-up is discarded and a new one begun.
inline constexpr std::uintmax_t kLogKeepLimit = 2'000'000;

// Writes one line to standard error and the process-wide sink.
void log(std::string_view message);
// The same for a failure the host cannot go on after: under systemd the journal files it
// at priority "err" rather than "info" (host.log reads the same either way).
void log_error(std::string_view message);

// Syslog priorities the journal reads from a "<N>" prefix on each line of standard error.
enum class Priority : int { error = 3, info = 6 };

// Whether standard error is a stream to the journal: `journal_stream` is $JOURNAL_STREAM
// ("<device>:<inode>" of the stream systemd connected), `device` and `inode` those of the
// descriptor 2 now. A stale variable (stderr redirected since) does not match.
bool is_journal_stream(std::string_view journal_stream, std::uint64_t device, std::uint64_t inode);

// `text` (whole lines) with "<N>" before every line, so that each journal entry a line
// break starts carries the priority too.
std::string journal_text(std::string_view text, Priority priority);

// From now on the process-wide log writes standard error in journal form (journal_text).
void use_journal_priorities();

// Installs <folder>/host.log as the process-wide sink, first deleting it when it is larger
// than kLogKeepLimit. A failure leaves the sink empty; logging goes on to standard error.
void open_log(const std::filesystem::path& folder);

// The whole line for `message` logged at `now`, line feed included.
std::string format_line(std::chrono::system_clock::time_point now, std::string_view message);

// Makes client-supplied text safe to embed in a log line: C0 control characters and DEL
// become "\xNN" (so "\n" becomes the four characters \x0a), the C1 controls U+0080..U+009F
// and the Unicode line and paragraph separators U+2028/U+2029 become "\uNNNN". Everything
// else, invalid UTF-8 included, passes unchanged.
std::string log_safe(std::string_view text);

// One log with its own clock, standard-error switch and sink. The process-wide log() uses a
// Logger with the system clock; tests build their own.
class Logger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  enum class Stderr : bool { off, on };
  static std::chrono::system_clock::time_point system_time() {
    return std::chrono::system_clock::now();
  }

  explicit Logger(Clock clock = system_time, Stderr to_stderr = Stderr::on);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void log(std::string_view message, Priority priority = Priority::info);
  // Standard error gets the journal's "<N>" prefixes from now on; host.log stays plain.
  void set_journal(bool on) { journal_.store(on, std::memory_order_relaxed); }
  // open_log for this logger; returns whether a sink is installed.
  bool open(const std::filesystem::path& folder);

 private:
  const Clock clock_;
  const Stderr to_stderr_;
  std::atomic<bool> journal_{false};
  std::mutex mutex_;
  LogFile sink_;  // guarded by mutex_
};

}  // namespace pellux::host
