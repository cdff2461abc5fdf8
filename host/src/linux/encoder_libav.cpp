/*
 * Turns the FFmpeg libraries' error reporting into text the host can show, and counts the CPUs
 * open to the process. The log callback joins fragments per thread until a line break, then gives
 * the finished line to the capture active on that thread, or to the host log when there is none.
 * Capture and callback meet only through a thread-local pointer, so an error logged on a codec's
 * worker thread goes to the host log instead.
 */
#include "linux/encoder_libav.h"

#include <sched.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <thread>

#include <fmt/format.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include "log/log.h"

namespace pellux::host::linux_desktop {
namespace {

thread_local std::string* t_capture = nullptr;
// A line that arrived in pieces (one av_log call per fragment) until its line break.
thread_local std::string t_partial;

std::string_view without_line_break(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  return text;
}

void library_log(void* object, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char text[1024];
  int print_prefix = 0;  // no "[libx264 @ 0x...]": the pointer means nothing to a reader
  av_log_format_line2(object, level, format, args, text, sizeof text, &print_prefix);
  t_partial += text;
  if (t_partial.empty() || t_partial.back() != '\n') return;
  const std::string line(without_line_break(t_partial));
  t_partial.clear();
  if (line.empty()) return;
  if (t_capture != nullptr) {
    // Later error lines are dropped while the capture lives: they reach neither it nor the host
    // log.
    if (t_capture->empty()) *t_capture = line;
    return;
  }
  const AVClass* avclass =
      object != nullptr ? *static_cast<const AVClass* const*>(object) : nullptr;
  const char* name =
      avclass != nullptr && avclass->item_name != nullptr ? avclass->item_name(object) : nullptr;
  log(name != nullptr ? fmt::format("libav: {}: {}", name, line) : fmt::format("libav: {}", line));
}

}  // namespace

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // Reached when the affinity call fails; hardware_concurrency may return 0 for unknown, hence the
  // floor of 1.
  return std::max(1U, std::thread::hardware_concurrency());
}

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

void route_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(library_log); });
}

LibraryErrorCapture::LibraryErrorCapture() {
  route_library_log();
  // The callback writes through this pointer, so the object must stay at its address and end on
  // the thread that made it.
  t_capture = &line_;
}

LibraryErrorCapture::~LibraryErrorCapture() { t_capture = nullptr; }

std::string LibraryErrorCapture::text_or(std::string_view fallback) const {
  return line_.empty() ? std::string(fallback) : line_;
}

}  // namespace pellux::host::linux_desktop
