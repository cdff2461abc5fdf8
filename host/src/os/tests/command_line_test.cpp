#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/child_process.h"

namespace pellux::host::os {
namespace {

TEST(WindowsCommandLine, QuotesSoTheChildParsesTheSameArguments) {
  const std::string program = R"(C:\Program Files\Pellux Remote\pellux-direct-peer.exe)";
  const std::string quoted_program = "\"" + program + "\"";
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  };
  const Case cases[] = {
      {{}, ""},
      {{"-port", "47800"}, " -port 47800"},
      {{""}, R"( "")"},
      {{"two words"}, R"( "two words")"},
      {{"tab\there"}, " \"tab\there\""},
      {{R"(say "hi")"}, R"( "say \"hi\"")"},
      // backslashes are literal unless a quote follows them...
      {{R"(C:\dir\file)"}, R"( C:\dir\file)"},
      // ...or the closing quote does
      {{R"(C:\my dir\)"}, R"( "C:\my dir\\")"},
      {{R"(a\"b)"}, R"( "a\\\"b")"},
      {{R"(a\\"b)"}, R"( "a\\\\\"b")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_command_line(program, c.args), quoted_program + c.tail)
        << testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace pellux::host::os
