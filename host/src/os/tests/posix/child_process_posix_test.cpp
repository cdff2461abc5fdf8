#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "os/child_process.h"

namespace pellux::host::os {
namespace {

constexpr auto kBound = std::chrono::seconds(10);  // only a guard against hanging

ChildProcess spawn_or_die(const char* program, std::vector<std::string> args) {
  auto child = ChildProcess::spawn(program, args);
  if (!child) {
    ADD_FAILURE() << child.error();
    std::abort();
  }
  return std::move(*child);
}

ChildProcess shell(const char* script) { return spawn_or_die("/bin/sh", {"-c", script}); }

TEST(ChildProcess, ExchangesLinesWithCatAndSeesItEndWhenInputCloses) {
  auto cat = spawn_or_die("/bin/cat", {});
  ASSERT_TRUE(cat.write_line(R"({"type":"offer","sdp":"v=0"})").has_value());
  ASSERT_TRUE(cat.write_line("").has_value());
  ASSERT_TRUE(cat.write_line("third").has_value());
  EXPECT_EQ(cat.read_line(), R"({"type":"offer","sdp":"v=0"})");
  EXPECT_EQ(cat.read_line(), "");
  EXPECT_EQ(cat.read_line(), "third");
  cat.close_stdin();
  // Waiting first keeps the test bounded: a cat that never sees end of input fails here.
  ASSERT_EQ(cat.wait(kBound), 0);
  EXPECT_EQ(cat.wait(kBound), 0) << "a second wait gives the same code";
  EXPECT_EQ(cat.read_line(), std::nullopt);
}

TEST(ChildProcess, DiscardsStandardErrorAndReportsTheExitCode) {
  auto child = shell("echo noise >&2; printf 'a\\r\\nlast'; exit 7");
  EXPECT_EQ(child.read_line(), "a");
  EXPECT_EQ(child.read_line(), "last");
  EXPECT_EQ(child.read_line(), std::nullopt);
  EXPECT_EQ(child.wait(kBound), 7);
}

TEST(ChildProcess, ArgumentsArriveUnchanged) {
  auto child = spawn_or_die(
      "/bin/sh", {"-c", "printf '%s\\n' \"$@\"", "sh", "two words", "", "quote\"d", "-port"});
  EXPECT_EQ(child.read_line(), "two words");
  EXPECT_EQ(child.read_line(), "");
  EXPECT_EQ(child.read_line(), "quote\"d");
  EXPECT_EQ(child.read_line(), "-port");
  EXPECT_EQ(child.read_line(), std::nullopt);
}

TEST(ChildProcess, ASecondChildDoesNotInheritTheFirstChildsPipes) {
  // If the second cat inherited the host's end of the first cat's standard input, the
  // first cat would never see end of input and never exit.
  auto first = spawn_or_die("/bin/cat", {});
  auto second = spawn_or_die("/bin/cat", {});
  first.close_stdin();
  ASSERT_EQ(first.wait(kBound), 0);
  EXPECT_EQ(first.read_line(), std::nullopt);
  ASSERT_TRUE(second.write_line("still here").has_value());
  EXPECT_EQ(second.read_line(), "still here");
}

TEST(ChildProcess, WaitTimesOutWhileTheChildRunsAndTerminateEndsIt) {
  auto child = shell("read line");
  EXPECT_EQ(child.wait(std::chrono::milliseconds(0)), std::unexpected(std::string("timed out")));
  child.terminate();
  EXPECT_EQ(child.wait(kBound), 128 + SIGKILL);
  child.terminate();  // after the wait: must not signal a reused pid
}

TEST(ChildProcess, WritingToAChildThatIsGoneFailsInsteadOfKillingTheHost) {
  auto child = shell("exit 0");
  EXPECT_EQ(child.wait(kBound), 0);
  const auto wrote = child.write_line("anyone?");
  ASSERT_FALSE(wrote.has_value());
  EXPECT_TRUE(wrote.error().starts_with("write: ")) << wrote.error();
  child.close_stdin();
  EXPECT_FALSE(child.write_line("again").has_value());
}

TEST(ChildProcess, SpawnOfAMissingProgramFails) {
  auto child = ChildProcess::spawn("/nonexistent/pellux-direct-peer",
                                   std::vector<std::string>{"-port", "1"});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), "spawn /nonexistent/pellux-direct-peer: No such file or directory");
}

TEST(ChildProcess, DestructorEndsAndReapsARunningChild) {
  pid_t pid = 0;
  {
    auto child = shell("while :; do sleep 1; done");
    pid = static_cast<pid_t>(child.id());
    ASSERT_EQ(::kill(pid, 0), 0);
  }
  // Reaped, not a zombie: the pid no longer exists.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, AReaderThreadSeesEveryLineThenTheEnd) {
  auto cat = spawn_or_die("/bin/cat", {});
  std::vector<std::string> seen;
  std::thread reader([out = cat.take_stdout(), &seen]() mutable {
    while (auto line = out.read_line()) seen.push_back(*line);
  });
  EXPECT_EQ(cat.read_line(), std::nullopt) << "the reader moved to the thread";
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(cat.write_line("line " + std::to_string(i)).has_value());
  cat.close_stdin();
  const auto exited = cat.wait(kBound);
  if (!exited) cat.terminate();  // ends the reader's input either way
  reader.join();
  ASSERT_EQ(exited, 0);
  ASSERT_EQ(seen.size(), 100u);
  EXPECT_EQ(seen.front(), "line 0");
  EXPECT_EQ(seen.back(), "line 99");
}

}  // namespace
}  // namespace pellux::host::os

namespace pellux::host::os {
namespace {

TEST(LineReader, BoundedLinesEndAtTheFirstOverlongOrUnfinishedLine) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a line that fits with its newline", "printf '1234567\\nab\\n'", {"1234567", "ab"}},
      {"a line one byte too long", "printf 'ab\\n12345678\\nok\\n'", {"ab"}},
      {"a last line without newline", "printf 'ab\\ncd'", {"ab"}},
      {"a megabyte without newline", "printf 'ab\\n'; head -c 1048576 /dev/zero | tr '\\0' x; printf '\\nok\\n'", {"ab"}},
  };
  for (const Case& c : cases) {
    auto child = ChildProcess::spawn("/bin/sh", std::vector<std::string>{"-c", c.script});
    ASSERT_TRUE(child) << child.error();
    LineReader reader = child->take_stdout();
    std::vector<std::string> got;
    while (auto line = reader.read_bounded_line(8)) got.push_back(*line);
    EXPECT_EQ(got, c.lines) << c.name;
    EXPECT_EQ(reader.read_bounded_line(8), std::nullopt) << c.name << ": nothing after the end";
  }
}

}  // namespace
}  // namespace pellux::host::os
