// pellux-client input: InputEvents (kind 30) from a file or standard input. A file is read
// and checked completely before anything is sent, so a typo on line 40 does not leave the
// first 39 lines done; standard input is sent line by line as it comes, so it can be
// driven interactively.
#include <fstream>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "command_support.h"
#include "input_script.h"
#include "msg/codec.h"
#include "session_commands.h"

namespace pellux::client {
namespace {

struct Sent {
  std::uint64_t events = 0;
};

void perform(Connection& c, const ScriptStep& step, Sent& sent) {
  if (const auto* event = std::get_if<proto::InputEvent>(&step)) {
    c.send(proto::MessageKind::Input, proto::to_bytes(proto::to_json(*event)));
    ++sent.events;
  } else {
    std::this_thread::sleep_for(std::get<ScriptSleep>(step).duration);
  }
}

}  // namespace

std::expected<void, std::string> run_input(const CommandLine& line, std::ostream& out,
                                           std::ostream& err) {
  const bool from_stdin = line.input_source == "-";
  std::vector<ScriptStep> steps;
  if (!from_stdin) {
    std::ifstream file(std::filesystem::path(line.input_source));
    if (!file) return std::unexpected(fmt::format("cannot open {}", line.input_source));
    std::string text;
    for (std::size_t number = 1; std::getline(file, text); ++number) {
      auto parsed = parse_script_line(text);
      if (!parsed) {
        return std::unexpected(fmt::format("{}:{}: {}", line.input_source, number, parsed.error()));
      }
      steps.insert(steps.end(), parsed->begin(), parsed->end());
    }
    if (file.bad()) return std::unexpected(fmt::format("cannot read {}", line.input_source));
  }

  auto session = open_authorized(line, err);
  if (!session) return std::unexpected(session.error());
  Connection& c = *session->connection;
  Sent sent;
  std::optional<std::string> failure;
  if (from_stdin) {
    std::string text;
    for (std::size_t number = 1; std::getline(std::cin, text); ++number) {
      auto parsed = parse_script_line(text);
      if (!parsed) {
        failure = fmt::format("standard input:{}: {}", number, parsed.error());
        break;
      }
      for (const ScriptStep& step : *parsed) perform(c, step, sent);
    }
  } else {
    for (const ScriptStep& step : steps) perform(c, step, sent);
  }
  // What was sent reaches the host even when a later line failed.
  if (auto flushed = c.flush(); !flushed) return std::unexpected(flushed.error());
  out << fmt::format("Sent {} input events to {}.\n", sent.events, session->hello.name);
  if (failure) return std::unexpected(*failure);
  return {};
}

}  // namespace pellux::client
