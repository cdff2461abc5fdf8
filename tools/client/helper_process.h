// A helper program with its standard input and output as pipes and standard error
// discarded: the client's direct path runs `pellux-direct-peer -offer` this way.
//
// Threads: one thread at a time. Lifetime: the destructor closes the input, gives the
// program a moment to end on its own and then ends it.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellux::client {

class HelperProcess {
 public:
  // Errors: "cannot start PROGRAM: <system text>".
  static std::expected<std::unique_ptr<HelperProcess>, std::string> start(const std::filesystem::path& program,
                                                                          const std::vector<std::string>& args);
  virtual ~HelperProcess() = default;

  // The next line without its "\n": nothing within `timeout` (then `ended()` tells whether
  // the output is over). A line longer than `max_line` bytes ends the output.
  virtual std::optional<std::string> read_line(std::chrono::milliseconds timeout, std::size_t max_line) = 0;
  virtual bool ended() const = 0;
  virtual bool write_line(std::string_view line) = 0;
};

// pellux-direct-peer beside this program, else on PATH; nothing when neither exists.
std::optional<std::filesystem::path> default_direct_peer();

}  // namespace pellux::client
