#include "cli.h"

#include <gtest/gtest.h>

#include <vector>

namespace pellux::client {
namespace {

std::expected<CommandLine, std::string> parse(std::vector<std::string_view> args) {
  return parse_command_line(args);
}

TEST(CommandLine, ReadsCommandsAndOptionsInAnyOrder) {
  auto ping = parse({"--timeout=2.5", "ping", "--count", "3", "[::1]:5000", "--size=256",
                     "--config", "/tmp/c"});
  ASSERT_TRUE(ping.has_value()) << ping.error();
  EXPECT_EQ(ping->command, Command::Ping);
  EXPECT_EQ(ping->target, (Endpoint{"::1", 5000}));
  EXPECT_EQ(ping->ping_count, 3u);
  EXPECT_EQ(ping->ping_size, 256u);
  EXPECT_EQ(ping->timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(ping->config_dir, std::filesystem::path("/tmp/c"));

  auto hello = parse({"hello", "studio", "--name", "Ann's phone"});
  ASSERT_TRUE(hello.has_value()) << hello.error();
  EXPECT_EQ(hello->command, Command::Hello);
  EXPECT_EQ(hello->target, (Endpoint{"studio", kDefaultPort}));
  EXPECT_EQ(hello->name, "Ann's phone");
  EXPECT_FALSE(hello->timeout.has_value());

  for (auto args : {std::vector<std::string_view>{}, {"help"}, {"--help"}, {"ping", "-h"}}) {
    auto help = parse(args);
    ASSERT_TRUE(help.has_value()) << help.error();
    EXPECT_EQ(help->command, Command::Help);
  }
}

TEST(CommandLine, RefusesWhatItCannotRead) {
  struct Case {
    std::vector<std::string_view> args;
    const char* error;
  };
  const Case cases[] = {
      {{"connect", "h"}, "unknown command `connect`"},
      {{"hello"}, "`hello` needs HOST[:PORT]"},
      {{"ping", "h:0"}, "bad address `h:0`: port must be 1 to 65535"},
      {{"hello", "h", "extra"}, "unexpected argument `extra`"},
      {{"selftest", "h"}, "unexpected argument `h`"},
      {{"hello", "h", "--sise", "3"}, "unknown option `--sise`"},
      {{"hello", "h", "--timeout"}, "option `--timeout` needs a value"},
      {{"hello", "h", "--timeout", "0"}, "--timeout must be a number of seconds above 0 and at most 86400"},
      {{"hello", "h", "--timeout", "-1"}, "--timeout must be a number of seconds above 0 and at most 86400"},
      {{"ping", "h", "--size", "257"}, "--size must be a whole number from 0 to 256"},
      {{"ping", "h", "--size", "1e2"}, "--size must be a whole number from 0 to 256"},
      {{"ping", "h", "--count", "0"}, "--count must be a whole number from 1 to 1000000"},
      {{"hello", "h", "--size", "8"}, "`hello` takes no --size"},
      {{"ping", "h", "--name", "x"}, "`ping` takes no --name"},
      {{"hello", "h", "--config="}, "--config needs a folder"},
  };
  for (const auto& c : cases) {
    auto line = parse(c.args);
    ASSERT_FALSE(line.has_value()) << c.error;
    EXPECT_EQ(line.error(), c.error);
  }
}

}  // namespace
}  // namespace pellux::client
