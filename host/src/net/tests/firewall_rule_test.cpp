#include "net/firewall_rule.h"

#include <gtest/gtest.h>

#include <string>

#include "common/bytes.h"
#include "common/encoding.h"

namespace pellux::host::net {
namespace {

TEST(PowershellQuoted, EveryQuoteCharacterIsDoubledAndNothingElseChanges) {
  const struct {
    std::string name;
    std::string path;
    std::string quoted;
  } cases[] = {
      {"plain", R"(C:\Program Files\Pellux Remote\PelluxRemoteHost.exe)",
       R"('C:\Program Files\Pellux Remote\PelluxRemoteHost.exe')"},
      {"apostrophe", R"(C:\Users\O'Neil\AppData\Local\Programs\Pellux Remote\PelluxRemoteHost.exe)",
       R"('C:\Users\O''Neil\AppData\Local\Programs\Pellux Remote\PelluxRemoteHost.exe')"},
      {"an attempt to close the string and run code", R"(C:\x'; Remove-Item C:\ -Recurse; ')",
       R"('C:\x''; Remove-Item C:\ -Recurse; ''')"},
      {"typographic quotes U+2018..U+201B", "C:\\a\u2018b\u2019c\u201Ad\u201Be",
       "'C:\\a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be'"},
      {"dollar and backtick are not special in single quotes", "C:\\$env:TEMP\\`n",
       "'C:\\$env:TEMP\\`n'"},
      {"double quotes are not special either", "C:\\a\"b\u201Cc", "'C:\\a\"b\u201Cc'"},
  };
  for (const auto& c : cases) {
    auto quoted = powershell_quoted(c.path);
    ASSERT_TRUE(quoted) << c.name;
    EXPECT_EQ(*quoted, c.quoted) << c.name;
  }
}

TEST(PowershellQuoted, LineBreaksAndNulAreRefused) {
  for (std::string path : {std::string("C:\\a\nb"), std::string("C:\\a\rb"),
                           std::string("C:\\a\0b", 6), std::string("C:\\a\u2028b")}) {
    EXPECT_FALSE(powershell_quoted(path));
    EXPECT_FALSE(firewall_rule_script(path));
  }
}

TEST(FirewallRuleScript, ReplacesTheRuleForThisProgramOnPrivateAndDomainOnly) {
  const auto script = firewall_rule_script(R"(C:\Users\O'Neil\PelluxRemoteHost.exe)");
  ASSERT_TRUE(script);
  const auto at = [&](std::string_view needle) { return script->find(needle); };
  EXPECT_EQ(script->find("$ErrorActionPreference = 'Stop'"), 0u);
  EXPECT_NE(at(R"($program = 'C:\Users\O''Neil\PelluxRemoteHost.exe')"), std::string::npos);
  // The steps in their order: the old rules go before the new one is added.
  const auto remove_named = at("Get-NetFirewallRule -DisplayName 'Pellux Remote'");
  const auto remove_program = at("Get-NetFirewallApplicationFilter -Program $program");
  const auto add =
      at("New-NetFirewallRule -DisplayName 'Pellux Remote' -Direction Inbound -Program $program "
         "-Action Allow -Profile Private,Domain");
  ASSERT_NE(remove_named, std::string::npos);
  ASSERT_NE(remove_program, std::string::npos);
  ASSERT_NE(add, std::string::npos);
  EXPECT_LT(remove_named, remove_program);
  EXPECT_LT(remove_program, add);
  EXPECT_EQ(script->find("Public"), std::string::npos);
  EXPECT_NE(at("catch {\n  exit 1\n}"), std::string::npos);
  // The path appears exactly once, in the quoted assignment.
  EXPECT_EQ(script->find("O''Neil"), script->rfind("O''Neil"));
}

TEST(EncodedCommand, IsBase64OfTheScriptAsUtf16LittleEndian) {
  const auto decoded = proto::base64_decode(encoded_command("a\u00e9\u2019\U0001F600"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (proto::Bytes{'a', 0, 0xE9, 0, 0x19, 0x20, 0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(elevated_parameters("QQA="),
            "-NoProfile -NonInteractive -ExecutionPolicy Bypass -WindowStyle Hidden "
            "-EncodedCommand QQA=");
}

TEST(NetworkIsPublic, PublicOnlyWhenNoProfileIsPrivate) {
  const struct {
    std::string output;
    bool is_public;
  } cases[] = {
      {"Public\r\n", true},
      {"Private\r\n", false},
      {"Public\r\nPrivate\r\n", false},
      {"DomainAuthenticated\r\n", false},
      {"", false},
      {"Public\xff\r\n", true},  // read leniently
  };
  for (const auto& c : cases) EXPECT_EQ(network_is_public(c.output), c.is_public) << c.output;
}

TEST(FirewallShouldAsk, OncePerProgramPathUnlessForced) {
  const std::string here = R"(C:\A\PelluxRemoteHost.exe)";
  const std::string moved = R"(D:\B\PelluxRemoteHost.exe)";
  EXPECT_TRUE(firewall_should_ask(here, "", "", false));       // never asked
  EXPECT_FALSE(firewall_should_ask(here, "", here, false));    // asked (maybe cancelled)
  EXPECT_FALSE(firewall_should_ask(here, here, here, false));  // done
  EXPECT_TRUE(firewall_should_ask(moved, here, here, false));  // the program moved
  EXPECT_TRUE(firewall_should_ask(here, here, here, true));    // the tray's entry
}

}  // namespace
}  // namespace pellux::host::net
