#include "shell/firewall_dialogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/firewall_rule.h"
#include "store/tests/test_support.h"

namespace pellux::host::shell {
namespace {

constexpr std::string_view kProgram =
    R"(C:\Users\O'Neil\AppData\Local\Programs\Pellux Remote\PelluxRemoteHost.exe)";

// A scripted user and system: the answer to the question, PowerShell's exit code (nothing:
// the approval was declined) and the category query's output; it records what was shown,
// logged and run.
class FirewallTest : public ::testing::Test {
 protected:
  store::testing::TempFolder folder_;
  store::testing::FakeProtection protection_;
  store::SettingsStore settings_{folder_.path(), store::Settings{}, [] { return std::int64_t{0}; },
                                 protection_.protection()};

  bool ok = true;
  std::optional<std::uint32_t> exit_code = 0;
  std::optional<std::string> category = "Private\r\n";

  int asked = 0;
  std::vector<std::string> ran;
  std::vector<FirewallMessage> shown;
  std::vector<std::string> logged;

  FirewallPorts ports() {
    FirewallPorts p;
    p.ask = [this] {
      ++asked;
      return ok;
    };
    p.run_elevated = [this](const std::string& parameters) {
      ran.push_back(parameters);
      return exit_code;
    };
    p.network_category = [this] { return category; };
    p.show = [this](FirewallMessage m) { shown.push_back(m); };
    p.log = [this](std::string_view line) { logged.emplace_back(line); };
    return p;
  }
  void run(bool forced = false) {
    ensure_firewall_rule(settings_, std::string(kProgram), forced, ports());
  }
  store::Settings saved() const { return store::load(folder_.path()); }
};

TEST_F(FirewallTest, SuccessRecordsThePathAndRunsTheScriptForThisProgram) {
  run();
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(ran.size(), 1u);
  const auto script = net::firewall_rule_script(kProgram);
  ASSERT_TRUE(script);
  EXPECT_EQ(ran[0], net::elevated_parameters(net::encoded_command(*script)));
  EXPECT_EQ(logged, (std::vector<std::string>{"firewall: rule script exit 0"}));
  EXPECT_EQ(shown, (std::vector<FirewallMessage>{FirewallMessage::kDone}));
  EXPECT_EQ(saved().firewall_path, kProgram);
  EXPECT_EQ(saved().firewall_asked, kProgram);

  run();  // the same program: not asked again
  EXPECT_EQ(asked, 1);
  run(true);  // the tray entry asks every time
  EXPECT_EQ(asked, 2);
}

TEST_F(FirewallTest, CancelIsRememberedSoTheQuestionDoesNotComeBack) {
  ok = false;
  run();
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(saved().firewall_asked, kProgram);
  EXPECT_EQ(saved().firewall_path, "");
  run();
  EXPECT_EQ(asked, 1);
}

TEST_F(FirewallTest, DeclinedPromptAndFailedScriptChangeNothing) {
  exit_code = std::nullopt;
  run();
  EXPECT_EQ(logged, (std::vector<std::string>{"firewall: admin prompt declined"}));
  EXPECT_EQ(shown, (std::vector<FirewallMessage>{FirewallMessage::kNotChanged}));
  exit_code = 1;
  logged.clear();
  shown.clear();
  run(true);
  EXPECT_EQ(logged, (std::vector<std::string>{"firewall: rule script exit 1"}));
  EXPECT_EQ(shown, (std::vector<FirewallMessage>{FirewallMessage::kNotChanged}));
  EXPECT_EQ(saved().firewall_path, "");
}

TEST_F(FirewallTest, NetworkCategoryPicksTheClosingMessage) {
  const struct {
    std::optional<std::string> output;
    FirewallMessage message;
  } cases[] = {
      {"Public\r\n", FirewallMessage::kPublicNetwork},
      {"Public\r\nPrivate\r\n", FirewallMessage::kDone},
      {std::nullopt, FirewallMessage::kDone},
  };
  for (const auto& c : cases) {
    category = c.output;
    shown.clear();
    run(true);
    EXPECT_EQ(shown, (std::vector<FirewallMessage>{c.message}));
  }
}

}  // namespace
}  // namespace pellux::host::shell
