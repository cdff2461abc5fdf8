#include "main/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellux::host::startup {
namespace {

std::expected<HostAction, std::string> parse(std::vector<std::string_view> args) {
  return parse_host_arguments(args);
}

TEST(HostCommandLine, Actions) {
  struct Case {
    std::vector<std::string_view> args;
    HostAction action;
  };
  const Case cases[] = {
      {{}, HostAction::run},
      {{"--help"}, HostAction::help},
      {{"-h"}, HostAction::help},
      {{"--version"}, HostAction::version},
      {{"-V"}, HostAction::version},
      // Help wins wherever it stands, also after a word that would be refused.
      {{"--version", "--help"}, HostAction::help},
      {{"--bogus", "--help"}, HostAction::help},
  };
  for (const auto& c : cases) {
    auto action = parse(c.args);
    ASSERT_TRUE(action.has_value()) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(*action, c.action);
  }
}

TEST(HostCommandLine, EverythingElseIsRefusedWithItsName) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view error;
  };
  const Case cases[] = {
      {{"--verbose"}, "unknown option `--verbose`"},
      {{"--version=1"}, "unknown option `--version=1`"},
      {{"-x"}, "unknown option `-x`"},
      {{"--"}, "unknown option `--`"},
      {{"start"}, "unexpected argument `start`"},
      {{"-"}, "unexpected argument `-`"},
      {{"--version", "extra"}, "unexpected argument `extra`"},
  };
  for (const auto& c : cases) {
    auto action = parse(c.args);
    ASSERT_FALSE(action.has_value()) << c.error;
    EXPECT_EQ(action.error(), c.error);
  }
}

}  // namespace
}  // namespace pellux::host::startup
