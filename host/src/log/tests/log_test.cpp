/*
 * Checks the log from its pure text functions up to whole Logger objects that write a real
 * host.log in a temporary folder. The text functions run over tables of inputs and expected
 * outputs. The Logger tests inject a clock with a chosen time, so that whole lines can be compared
 * exactly, and read the file back while the logger still has it open. Standard error is switched
 * off except in the test that captures it.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pellux::host {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// The cast cuts the value to the system clock's own tick, which may be coarser than a nanosecond;
// the millisecond results expected below do not depend on it.
system_clock::time_point at_ns(long long ns) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(ns)));
}

// A folder of its own for one test, named with two random numbers so that parallel runs do not
// meet. Declare it before the Logger: destruction runs in reverse order, so host.log is closed
// before the folder is removed. The removal takes an error_code because an exception leaving a
// destructor would end the process.
class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = fs::temp_directory_path() /
            ("pellux-log-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_all(const fs::path& p) {
  // Binary mode keeps line endings as written, so sizes and contents compare byte for byte. A file
  // that cannot be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct LineCase {
  long long ns;
  const char* prefix;
};

TEST(FormatLine, PrefixesFollowTheClock) {
  // The two negative cases take different paths: -1 ns already truncates to 0 ms, while the day
  // before 1970 gives -86,400,000 ms and needs the clamp to 0.
  const LineCase cases[] = {
      {0, "[0.000] "},
      {1'000'000, "[0.001] "},
      {999'999'999, "[0.999] "},  // truncated, never rounded into the next second
      {1'000'000'000, "[1.000] "},
      {1'700'000'000'123'456'789, "[1700000000.123] "},
      {-1, "[0.000] "},                   // just before 1970
      {-86'400'000'000'000, "[0.000] "},  // a day before 1970
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line(at_ns(c.ns), "m"), std::string(c.prefix) + "m\n") << c.ns;
  }
}

TEST(FormatLine, MessageWithLineBreaksIsWrittenUnchanged) {
  // The message's own final line feed stays and format_line adds another, hence the empty line at
  // the end.
  EXPECT_EQ(format_line(at_ns(0), "one\ntwo\r\n"), "[0.000] one\ntwo\r\n\n");
}

TEST(LogSafe, EscapesWhatCouldBreakOrForgeALine) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"iPhone", "iPhone"},
      {"Zoë’s iPad", "Zoë’s iPad"},
      {"a\nb", "a\\x0ab"},
      {"x\r\n[1.000] forged", "x\\x0d\\x0a[1.000] forged"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"next\xc2\x85line", "next\\u0085line"},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9"
       "c",
       "a\\u2028b\\u2029c"},
      {"\xe2\x80\xa6", "\xe2\x80\xa6"},  // "…" is kept
      {"bad\xff\xc2", "bad\xff\xc2"},    // invalid UTF-8 cannot break a line: kept
      // Escapes at either end and next to kept lead bytes: the plain runs between are whole.
      {"\n", "\\x0a"},
      {"\xc2\xa9\n\xc2\xa9", "\xc2\xa9\\x0a\xc2\xa9"},  // "©\n©"
      {"\xc2\xc2\x85z", "\xc2\\u0085z"},
      {"\xe2\xe2\x80\xa8", "\xe2\\u2028"},
      {"end\xe2\x80", "end\xe2\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_safe(c.in), c.out) << c.in;
}

TEST(Logger, WritesFormattedLinesToTheSink) {
  TempFolder folder;
  long long now = 1'700'000'000'000'000'000;
  // The clock captures now by reference, so adding 1.5 s below moves the next line's stamp from
  // 1700000000.000 to 1700000001.500.
  Logger logger([&] { return at_ns(now); }, Logger::Stderr::off);
  logger.log("before the sink");  // lost: no sink yet
  ASSERT_TRUE(logger.open(folder.path()));
  logger.log("listening on port 47800");
  now += 1'500'000'000;
  logger.log("second");
  EXPECT_EQ(read_all(folder.path() / "host.log"),
            "[1700000000.000] listening on port 47800\n[1700000001.500] second\n");
}

TEST(Logger, SizeRuleAtStart) {
  struct Case {
    std::uintmax_t existing;
    bool kept;
  };
  // The limit itself is still kept, as only a size strictly above it leads to removal: 2,000,000
  // bytes stay and 2,000,001 go.
  const Case cases[] = {{0, true}, {kLogKeepLimit, true}, {kLogKeepLimit + 1, false}};
  for (const auto& c : cases) {
    TempFolder folder;
    const fs::path file = folder.path() / "host.log";
    {
      // The inner block closes the stream, so its bytes are in the file before open() measures the
      // size.
      std::ofstream out(file, std::ios::binary);
      out << std::string(c.existing, 'x');
    }
    Logger logger([] { return at_ns(0); }, Logger::Stderr::off);
    ASSERT_TRUE(logger.open(folder.path()));
    logger.log("new");
    const std::string content = read_all(file);
    const std::string line = "[0.000] new\n";
    if (c.kept) {
      // Appending shows as an exact sum: 2,000,000 old bytes and the 12 of the new line give
      // 2,000,012.
      EXPECT_EQ(content.size(), c.existing + line.size()) << c.existing;
      EXPECT_EQ(content.substr(c.existing), line);
    } else {
      EXPECT_EQ(content, line) << c.existing;
    }
  }
}

TEST(Logger, CreatesAMissingFile) {
  TempFolder folder;
  Logger logger([] { return at_ns(0); }, Logger::Stderr::off);
  // file_size reports an error for the missing file, so the size rule is skipped and the append
  // open creates it.
  ASSERT_TRUE(logger.open(folder.path()));
  logger.log("a");
  EXPECT_EQ(read_all(folder.path() / "host.log"), "[0.000] a\n");
}

TEST(Logger, UnusableFolderLeavesTheSinkEmpty) {
  TempFolder folder;
  Logger logger([] { return at_ns(0); }, Logger::Stderr::off);
  ASSERT_TRUE(logger.open(folder.path()));
  logger.log("first");
  // A "folder" that is a regular file cannot hold host.log; the earlier sink is dropped too.
  const fs::path not_a_folder = folder.path() / "plain-file";
  // The temporary stream is closed at the end of this statement, so the regular file exists before
  // open() is tried on it.
  std::ofstream(not_a_folder) << "x";
  EXPECT_FALSE(logger.open(not_a_folder));
  logger.log("second");  // does not fail, reaches no file
  EXPECT_EQ(read_all(folder.path() / "host.log"), "[0.000] first\n");
}

TEST(Logger, LinesFromSeveralThreadsNeverInterleave) {
  TempFolder folder;
  // 42,000,000 ns is 42 ms, so every line starts with "[0.042] " whichever thread wrote it.
  Logger logger([] { return at_ns(42'000'000); }, Logger::Stderr::off);
  ASSERT_TRUE(logger.open(folder.path()));
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      // Long lines make a torn write likely if the lock or the single write were missing.
      const std::string body(512, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i)
        logger.log(std::to_string(t) + ":" + std::to_string(i) + ":" + body);
    });
  }
  // The threads use the logger by reference and must have ended before the file is read.
  for (auto& th : threads) th.join();

  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    const std::string body(512, static_cast<char>('a' + t));
    for (int i = 0; i < kLines; ++i)
      expected.insert("[0.042] " + std::to_string(t) + ":" + std::to_string(i) + ":" + body);
  }
  std::istringstream in(read_all(folder.path() / "host.log"));
  std::set<std::string> seen;
  // Three checks work together: a torn or mixed line is not in expected, a repeated one fails the
  // insert, and the final comparison finds lost ones among the 8 * 400 = 3200. getline strips the
  // line feed, so the expected texts carry none.
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(expected.contains(line)) << line.substr(0, 40);
    EXPECT_TRUE(seen.insert(line).second) << "duplicated: " << line.substr(0, 40);
  }
  EXPECT_EQ(seen, expected);
}

TEST(Journal, StreamMatchesOnlyTheDescriptorSystemdConnected) {
  struct Case {
    std::string_view env;
    bool matches;
  };
  // Both numbers must fill their whole part: from_chars skips no leading space, takes no minus
  // sign for an unsigned value, and stops at the "x" or the second colon, leaving characters over.
  const Case cases[] = {
      {"64770:12345", true},   {"64770:12346", false}, {"64771:12345", false},
      {"", false},             {"64770", false},       {":12345", false},
      {"64770:", false},       {"64770:12345x", false}, {"-1:12345", false},
      {"64770:12345:1", false}, {" 64770:12345", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_journal_stream(c.env, 64770, 12345), c.matches) << c.env;
}

TEST(Journal, EveryLineCarriesThePriority) {
  EXPECT_EQ(journal_text("[1.000] listening\n", Priority::info), "<6>[1.000] listening\n");
  // A message with line breaks becomes several journal entries: each keeps the priority.
  EXPECT_EQ(journal_text("[1.000] start failed\nsecond\n", Priority::error),
            "<3>[1.000] start failed\n<3>second\n");
  // A prefix is added only when a character follows, so empty text gets none, nor does the end of
  // a text after its last line feed.
  EXPECT_EQ(journal_text("", Priority::info), "");
}

TEST(Journal, PrefixesReachStandardErrorButNotHostLog) {
  TempFolder folder;
  Logger logger([] { return at_ns(2'000'000'000); }, Logger::Stderr::on);
  ASSERT_TRUE(logger.open(folder.path()));
  testing::internal::CaptureStderr();
  logger.log("plain");
  logger.set_journal(true);
  // The same logger wrote "plain" without a prefix, so the switch acts from the next line on, and
  // the default priority gives <6>.
  logger.log("listening");
  logger.log("cannot start", Priority::error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[2.000] plain\n<6>[2.000] listening\n<3>[2.000] cannot start\n");
  EXPECT_EQ(read_all(folder.path() / "host.log"),
            "[2.000] plain\n[2.000] listening\n[2.000] cannot start\n");
}

}  // namespace
}  // namespace pellux::host
