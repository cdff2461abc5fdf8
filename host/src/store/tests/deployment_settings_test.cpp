// The deployment's addresses in settings.json: the default relay list and the STUN server.
#include <gtest/gtest.h>

#include "store/settings.h"

namespace pellux::host::store {
namespace {

TEST(DeploymentSettings, ReadWhenPresentWrittenOnlyWhenSetAndNoAddressBuiltIn) {
  const Settings defaults;
  EXPECT_EQ(defaults.default_relay, "");
  EXPECT_EQ(defaults.stun_server, "");
  EXPECT_EQ(settings_text(defaults).find("default_relay"), std::string::npos);
  EXPECT_EQ(settings_text(defaults).find("stun_server"), std::string::npos);

  Settings s;
  s.default_relay = "relay.example.net";
  s.stun_server = "stun.example.net:3478";
  const std::string text = settings_text(s);
  EXPECT_NE(text.find("  \"default_relay\": \"relay.example.net\",\n"), std::string::npos) << text;
  auto back = parse_settings(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);

  EXPECT_FALSE(parse_settings(R"({"default_relay": 5})").has_value());  // a wrong type: malformed
}

}  // namespace
}  // namespace pellux::host::store
