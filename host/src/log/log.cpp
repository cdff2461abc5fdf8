#include "log/log.h"

#include <charconv>
#include <system_error>

#include <fmt/format.h>

namespace pellux::host {

namespace {

// Never destroyed, so threads that outlive main (the host does not join its threads) can
// still log while the process ends.
Logger& process_logger() {
  static Logger* logger = new Logger();
  return *logger;
}

void append_escape(std::string& out, std::string_view prefix, unsigned value, int digits) {
  out += prefix;
  out += fmt::format("{:0{}x}", value, digits);
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point now, std::string_view message) {
  using namespace std::chrono;
  // Integer milliseconds: exact, and truncation keeps a line from being stamped with a
  // second that has not begun yet.
  long long ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  if (ms < 0) ms = 0;
  std::string line = fmt::format("[{}.{:03}] ", ms / 1000, ms % 1000);
  line.reserve(line.size() + message.size() + 1);
  line += message;
  line += '\n';
  return line;
}

std::string log_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t plain = 0;  // start of the bytes not yet copied, which need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7f && c != 0xc2 && c != 0xe2) continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    if (c < 0x20 || c == 0x7f) {
      append_escape(out, "\\x", c, 2);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080..U+009F, encoded C2 80..C2 9F; U+0085 (NEL) is a line break to some readers.
      append_escape(out, "\\u", static_cast<unsigned char>(text[i + 1]), 4);
      ++i;
      plain = i + 1;
    } else if (c == 0xe2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR, encoded E2 80 A8 / E2 80 A9.
      append_escape(out, "\\u", 0x2000u + static_cast<unsigned char>(text[i + 2]) - 0x80u, 4);
      i += 2;
      plain = i + 1;
    } else {
      out += static_cast<char>(c);  // C2 or E2 starting another character
    }
  }
  out.append(text.substr(plain));
  return out;
}

Logger::Logger(Clock clock, Stderr to_stderr) : clock_(std::move(clock)), to_stderr_(to_stderr) {}

void Logger::log(std::string_view message, Priority priority) {
  const std::string line = format_line(clock_(), message);
  if (to_stderr_ == Stderr::on) {
    write_stderr(journal_.load(std::memory_order_relaxed) ? journal_text(line, priority) : line);
  }
  std::lock_guard lock(mutex_);
  sink_.write(line);
}

bool Logger::open(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "host.log";
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > kLogKeepLimit) std::filesystem::remove(path, ec);
  LogFile file;
  const bool opened = LogFile::open_append(path, file);
  std::lock_guard lock(mutex_);
  sink_ = std::move(file);  // on failure an empty sink replaces any earlier one
  return opened;
}

bool is_journal_stream(std::string_view journal_stream, std::uint64_t device, std::uint64_t inode) {
  const auto colon = journal_stream.find(':');
  if (colon == std::string_view::npos) return false;
  const auto number = [](std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
  };
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  return number(journal_stream.substr(0, colon), dev) && number(journal_stream.substr(colon + 1), ino) &&
         dev == device && ino == inode;
}

std::string journal_text(std::string_view text, Priority priority) {
  const std::string prefix = fmt::format("<{}>", static_cast<int>(priority));
  std::string out;
  out.reserve(text.size() + prefix.size());
  bool line_start = true;
  for (const char c : text) {
    if (line_start) out += prefix;
    out += c;
    line_start = c == '\n';
  }
  return out;
}

void use_journal_priorities() { process_logger().set_journal(true); }

void log(std::string_view message) { process_logger().log(message); }
void log_error(std::string_view message) { process_logger().log(message, Priority::error); }

void open_log(const std::filesystem::path& folder) { process_logger().open(folder); }

}  // namespace pellux::host
