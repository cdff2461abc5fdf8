#include "os/child_process.h"

#include <array>

#include "os/pipe_io.h"

namespace pellux::host::os {

LineReader::LineReader(LineReader&& other) noexcept
    : pipe_(other.pipe_), buffer_(std::move(other.buffer_)), at_end_(other.at_end_) {
  other.pipe_ = kNone;
  other.buffer_.clear();
}

LineReader& LineReader::operator=(LineReader&& other) noexcept {
  if (this != &other) {
    close();
    pipe_ = other.pipe_;
    buffer_ = std::move(other.buffer_);
    at_end_ = other.at_end_;
    other.pipe_ = kNone;
    other.buffer_.clear();
  }
  return *this;
}

void LineReader::close() {
  if (pipe_ != kNone) {
    detail::pipe_close(pipe_);
    pipe_ = kNone;
  }
}

std::optional<std::string> LineReader::read_line() {
  if (pipe_ == kNone) return std::nullopt;
  std::size_t scanned = 0;
  for (;;) {
    if (const auto eol = buffer_.find('\n', scanned); eol != std::string::npos) {
      std::string line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    scanned = buffer_.size();
    if (at_end_) break;
    std::array<char, 4096> chunk;
    auto n = detail::pipe_read(pipe_, chunk);
    if (!n || *n == 0) {
      at_end_ = true;
      break;
    }
    buffer_.append(chunk.data(), *n);
  }
  if (buffer_.empty()) return std::nullopt;
  std::string last = std::move(buffer_);
  buffer_.clear();
  if (!last.empty() && last.back() == '\r') last.pop_back();
  return last;
}

std::optional<std::string> LineReader::read_bounded_line(std::size_t max_line) {
  if (pipe_ == kNone) return std::nullopt;
  const auto give_up = [this] {
    at_end_ = true;
    buffer_.clear();
    return std::nullopt;
  };
  std::size_t scanned = 0;
  for (;;) {
    if (const auto eol = buffer_.find('\n', scanned); eol != std::string::npos) {
      if (eol + 1 > max_line) return give_up();
      std::string line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (buffer_.size() >= max_line || at_end_) return give_up();
    scanned = buffer_.size();
    std::array<char, 8192> chunk;
    auto n = detail::pipe_read(pipe_, chunk);
    if (!n || *n == 0) return give_up();
    buffer_.append(chunk.data(), *n);
  }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(other.process_),
      waiter_(other.waiter_),
      stdin_(other.stdin_),
      stdout_(std::move(other.stdout_)),
      id_(other.id_),
      exit_code_(other.exit_code_) {
  other.process_ = kNone;
  other.waiter_ = kNone;
  other.stdin_ = kNone;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    process_ = other.process_;
    waiter_ = other.waiter_;
    stdin_ = other.stdin_;
    stdout_ = std::move(other.stdout_);
    id_ = other.id_;
    exit_code_ = other.exit_code_;
    other.process_ = kNone;
    other.waiter_ = kNone;
    other.stdin_ = kNone;
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

std::expected<void, std::string> ChildProcess::write_line(std::string_view line) {
  if (stdin_ == kNone) return std::unexpected(std::string("write: standard input is closed"));
  std::string data;
  data.reserve(line.size() + 1);
  data.append(line);
  data.push_back('\n');
  return detail::pipe_write_all(stdin_, data);
}

void ChildProcess::close_stdin() {
  if (stdin_ != kNone) {
    detail::pipe_close(stdin_);
    stdin_ = kNone;
  }
}

namespace {

// CommandLineToArgvW / the C runtime: backslashes are literal unless they precede a
// quote; 2n backslashes + quote -> n backslashes and a delimiting quote; 2n+1 -> n and a
// literal quote.
void append_quoted(std::string& out, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    out.append(arg);
    return;
  }
  out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
}

}  // namespace

std::string windows_command_line(std::string_view program, std::span<const std::string> args) {
  // The program name is parsed by its own rule: everything up to the next quote, no
  // escapes. A path cannot hold a quote, so plain quoting is exact.
  std::string out;
  out.push_back('"');
  out.append(program);
  out.push_back('"');
  for (const auto& arg : args) {
    out.push_back(' ');
    append_quoted(out, arg);
  }
  return out;
}

}  // namespace pellux::host::os
