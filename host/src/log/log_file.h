// The OS side of the log: an append-only file handle and the standard error stream.
// Internal to the log module; not thread-safe on its own (Logger serialises the file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace pellux::host {

class LogFile {
 public:
  LogFile() = default;
  LogFile(LogFile&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  LogFile& operator=(LogFile&& other) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() { close(); }

  // Opens `path` for appending, creating it (owner-only) when missing. False on failure.
  static bool open_append(const std::filesystem::path& path, LogFile& out);
  bool is_open() const { return handle_ != kNone; }
  // Writes the whole text, repeating interrupted and partial writes; another error drops the
  // rest of the text.
  void write(std::string_view text);
  void close();

 private:
  static constexpr std::intptr_t kNone = -1;  // also the value of INVALID_HANDLE_VALUE
  std::intptr_t handle_ = kNone;
};

// Writes the text to standard error in one call where the system allows; silently nothing
// when the process has no standard error (the windowless host on Windows).
void write_stderr(std::string_view text);

}  // namespace pellux::host
