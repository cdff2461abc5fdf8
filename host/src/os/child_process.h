// Helper programs with their standard input and output as pipes.
//
// The host starts pellux-direct-peer and pellux-session-peer this way and talks to them in
// lines of JSON. Standard error is discarded and, on Windows, no console window appears.
// Only the child's ends of the two pipes are handed to the child: every other handle of the
// host stays out of it (close-on-exec on Linux, a handle list on Windows), so that closing
// the host's end of a pipe is always seen by the child as end of input.
//
// Thread-safety: one thread drives the ChildProcess (write_line, close_stdin, terminate,
// wait, the destructor). Reading may happen on a second thread, through the LineReader
// returned by take_stdout; that reader sees end of input once the child has ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pellux::host::os {

// Reads lines from the read end of a pipe it owns.
class LineReader {
 public:
  LineReader() = default;
  explicit LineReader(std::intptr_t pipe) : pipe_(pipe) {}
  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&& other) noexcept;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader() { close(); }

  // The next line without its "\n" (and without a "\r" before it). A last line without
  // "\n" is returned as it is. Nothing at end of input, on a read error, or when this
  // reader holds no pipe. Blocks until a line or the end arrives.
  std::optional<std::string> read_line();
  // The same for a peer whose output must stay bounded: a line longer than `max_line`
  // bytes with its "\n", a last line without "\n", the end of input and a read error all
  // give nothing, and so does every later call. Reads through an 8 KiB buffer, so at most
  // `max_line` + 8 KiB bytes are held.
  std::optional<std::string> read_bounded_line(std::size_t max_line);
  bool valid() const { return pipe_ != kNone; }
  void close();

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t pipe_ = kNone;
  std::string buffer_;
  bool at_end_ = false;
};

class ChildProcess {
 public:
  // Starts `program` (a full path) with `args` (not including the program itself).
  // Errors: "spawn <program>: <system text>".
  static std::expected<ChildProcess, std::string> spawn(const std::filesystem::path& program,
                                                        std::span<const std::string> args);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Closes standard input, terminates the child if it still runs and waits for it.
  ~ChildProcess();

  // Writes `line` and "\n" to the child's standard input. Fails once standard input is
  // closed or the child no longer reads it ("write: <system text>").
  std::expected<void, std::string> write_line(std::string_view line);
  // Reads from the child's standard output unless take_stdout moved it elsewhere.
  std::optional<std::string> read_line() { return stdout_.read_line(); }
  // Hands the standard-output reader to another owner (a reader thread).
  LineReader take_stdout() { return std::move(stdout_); }
  // The child sees end of input.
  void close_stdin();
  // Ends the child at once (SIGKILL on Linux, TerminateProcess on Windows). Does nothing
  // once the child has been waited for.
  void terminate();
  // The exit code once the child has ended (128 + signal number for a child killed by a
  // signal on Linux); "timed out" when it still runs after `timeout`. Waiting again after
  // success gives the same code.
  std::expected<int, std::string> wait(std::chrono::milliseconds timeout);
  // The process id, for log lines.
  std::uint32_t id() const { return id_; }

 private:
  static constexpr std::intptr_t kNone = -1;
  ChildProcess() = default;
  void release();

  std::intptr_t process_ = kNone;  // the process HANDLE on Windows, the pid on Linux
  std::intptr_t waiter_ = kNone;   // Linux: a pidfd when the kernel offers one
  std::intptr_t stdin_ = kNone;    // write end of the child's standard input
  LineReader stdout_;
  std::uint32_t id_ = 0;
  std::optional<int> exit_code_;
};

// The Windows command line for `program` and `args`, quoted so that the C runtime's
// argument parser (CommandLineToArgvW rules) gives back exactly `args`. Portable so that
// the rule is tested on every build.
std::string windows_command_line(std::string_view program, std::span<const std::string> args);

}  // namespace pellux::host::os
