// The Win32 side of os/ (run under Wine in CI).
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "os/child_process.h"
#include "os/environment.h"
#include "os/net_info.h"
#include "os/single_instance.h"

namespace pellux::host::os {
namespace {

// The full path in the system folder keeps the tests independent of PATH and the working folder.
std::filesystem::path cmd_exe() {
  wchar_t system[MAX_PATH] = {};
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  return std::filesystem::path(std::wstring(system, n)) / L"cmd.exe";
}

TEST(SingleInstanceWin, SecondAcquireIsAlreadyRunningUntilTheFirstEnds) {
  auto first = acquire_single_instance({});
  ASSERT_TRUE(first.has_value()) << first.error().text;
  // The first instance is still held by the variable above, so this attempt must fail.
  auto second = acquire_single_instance({});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, InstanceError::Kind::AlreadyRunning);
  { auto released = std::move(*first); }
  // The inner block moved the instance out and destroyed it at its closing brace, so the name is
  // free again.
  EXPECT_TRUE(acquire_single_instance({}).has_value());
}

TEST(ChildProcessWin, ReadsOutputAndExitCodeWithoutStandardError) {
  // No blank stands before the first "&", because echo would print it and the line would read
  // "hello ".
  auto child = ChildProcess::spawn(
      cmd_exe(), std::vector<std::string>{"/c", "echo hello& echo noise 1>&2& exit /b 3"});
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(child->read_line(), "hello");
  // End of output comes straight after "hello", which shows that "noise" on standard error was not
  // captured.
  EXPECT_EQ(child->read_line(), std::nullopt);
  EXPECT_EQ(child->wait(std::chrono::seconds(20)), 3);
}

TEST(ChildProcessWin, TerminateEndsAWaitingChild) {
  // "set /p" waits for a line on standard input, which keeps the child running until it is
  // terminated.
  auto child = ChildProcess::spawn(cmd_exe(), std::vector<std::string>{"/c", "set /p line="});
  ASSERT_TRUE(child.has_value()) << child.error();
  // A zero timeout only polls.
  EXPECT_EQ(child->wait(std::chrono::milliseconds(0)), std::unexpected(std::string("timed out")));
  child->terminate();
  EXPECT_EQ(child->wait(std::chrono::seconds(20)), 1);
}

TEST(EnvTextWin, UnsetEmptyAndSet) {
  ::SetEnvironmentVariableW(L"PELLUX_TEST_VALUE", L"Caf\u00e9");
  EXPECT_EQ(env_text("PELLUX_TEST_VALUE"), "Caf\xC3\xA9");
  ::SetEnvironmentVariableW(L"PELLUX_TEST_VALUE", L"");
  EXPECT_EQ(env_text("PELLUX_TEST_VALUE"), "");
  ::SetEnvironmentVariableW(L"PELLUX_TEST_VALUE", nullptr);
  EXPECT_EQ(env_text("PELLUX_TEST_VALUE"), std::nullopt);
}

TEST(RouteProbeWin, LoopbackTargetGivesTheLoopbackSource) {
  EXPECT_EQ(route_probe_v4(Ipv4Endpoint{{127, 0, 0, 1}, 9}), (Ipv4Bytes{127, 0, 0, 1}));
}

}  // namespace
}  // namespace pellux::host::os
