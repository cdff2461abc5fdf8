#include "direct_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"

namespace pellux::client {
namespace {

TEST(DirectOption, OnlyTheSessionCommandsTakeIt) {
  std::vector<std::string_view> args{"wake", "pc", "00:11:22:33:44:55", "--direct", "--direct-peer", "/opt/peer"};
  auto line = parse_command_line(args);
  ASSERT_TRUE(line.has_value()) << line.error();
  EXPECT_TRUE(line->direct);
  EXPECT_EQ(line->direct_peer, std::filesystem::path("/opt/peer"));
  std::vector<std::string_view> plain{"wake", "pc", "00:11:22:33:44:55"};
  EXPECT_FALSE(parse_command_line(plain)->direct);

  struct Case {
    std::vector<std::string_view> args;
    const char* error;
  };
  const Case cases[] = {
      {{"hello", "pc", "--direct"}, "`hello` takes no --direct"},
      {{"pair", "pc", "--direct"}, "`pair` takes no --direct"},
      {{"stream", "pc", "--out", "a.h264", "--direct=yes"}, "option `--direct` takes no value"},
      {{"clip", "get", "pc", "--direct-peer="}, "--direct-peer needs a program"},
  };
  for (const auto& c : cases) {
    auto refused = parse_command_line(c.args);
    ASSERT_FALSE(refused.has_value()) << c.error;
    EXPECT_EQ(refused.error(), c.error);
  }
}

TEST(ListenLine, NamesOnlyALoopbackBridge) {
  struct Case {
    const char* line;
    std::optional<Endpoint> endpoint;
  };
  const Case cases[] = {
      {R"({"listen":"127.0.0.1:40123"})", Endpoint{"127.0.0.1", 40123}},
      {R"({"listen":"[::1]:5000"})", Endpoint{"::1", 5000}},
      {R"({"listen":"192.0.2.1:40123"})", std::nullopt},
      {R"({"listen":"127.0.0.1"})", std::nullopt},
      {R"({"listen":"127.0.0.1:0"})", std::nullopt},
      {R"({"session":"x","kind":"offer","sdp":"v=0"})", std::nullopt},
      {R"({"listen":"127.0.0.1:40123"} )", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(listen_line_endpoint(c.line), c.endpoint) << c.line;
}

TEST(DirectPath, NeedsTheHostsDirectCapability) {
  proto::HostHello hello;
  hello.authorized = true;
  hello.capabilities = {"hevc", "h264", "fitResolution"};
  auto path = DirectPath::open(nullptr, hello, "/nonexistent/pellux-direct-peer", std::chrono::seconds(1));
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error(), "the host offers no direct connection (no ambrine-ice-v1 in its hello)");
}

}  // namespace
}  // namespace pellux::client
