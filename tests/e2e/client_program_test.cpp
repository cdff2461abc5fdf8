// The real pellux-client program, run as a child process against host sides on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "child_process.h"
#include "key_store.h"
#include "loopback_host.h"
#include "platform.h"

namespace pellux::client {
namespace {

namespace fs = std::filesystem;
using e2e::environment_with;
using e2e::run_child;

// The path comes from a macro that the build must define.
const std::string kProgram = PELLUX_CLIENT_BINARY;

// Gives each test a temporary folder with an empty home inside. Tests run the program with env()
// and can then look into home_ to see whether anything was written there.
class ClientProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = TempDir::create("client-program-test");
    ASSERT_TRUE(made.has_value()) << made.error();
    temp_.emplace(std::move(*made));
    home_ = temp_->path() / "home";
    fs::create_directory(home_);
  }
  // The child's environment: a home of its own, so nothing can reach the real user's key.
  std::vector<std::string> env() const {
    // The two variables set to nullopt are removed from the child's environment, so values
    // inherited from the shell running the tests cannot redirect it past the temporary home.
    return environment_with({{"HOME", home_.string()},
                             {"PELLUX_CLIENT_HOME", std::nullopt},
                             {"XDG_CONFIG_HOME", std::nullopt}});
  }
  // Only builds the path. The folder does not exist until the test or the program creates it.
  fs::path dir(const char* name) const { return temp_->path() / name; }

  // Optional because create() can fail, and SetUp is where that failure can be reported with
  // ASSERT.
  std::optional<TempDir> temp_;
  fs::path home_;
};

// A final newline adds no empty entry: "a\nb\n" gives a and b, and an empty text gives no lines.
// Blank lines in the middle are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST_F(ClientProgram, RefusedConnectionIsOneLineOnStderrAndExitOne) {
  // Binding to port 0 lets the system pick a free port. The inner block then destroys the listener
  // before the child starts, which leaves a port number where connecting is refused.
  std::uint16_t port = 0;
  {
    auto listener = proto::Listener::bind("127.0.0.1", 0);
    ASSERT_TRUE(listener.has_value());
    port = listener->port();
  }  // nothing listens there any more
  auto r = run_child(kProgram,
                     {"hello", fmt::format("127.0.0.1:{}", port), "--config", dir("cfg").string()},
                     env());
  // Checked first, since a child killed at the time limit has exit code -1 and the checks below
  // would only obscure the cause.
  ASSERT_FALSE(r.killed);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            fmt::format("pellux-client: cannot connect to 127.0.0.1:{}: io: Connection refused\n",
                        port));
  EXPECT_EQ(r.out, "");
}

TEST_F(ClientProgram, HelloPrintsTheHostIdAndTheSasTheHostSees) {
  auto host = LoopbackHost::start("e2e-host");
  ASSERT_TRUE(host.has_value()) << host.error();
  const fs::path config = dir("cfg");
  auto r = run_child(kProgram,
                     {"hello", fmt::format("127.0.0.1:{}", (*host)->port()), "--name", "e2e phone",
                      "--config", config.string()},
                     env());
  ASSERT_FALSE(r.killed);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");

  auto sessions = (*host)->sessions();
  // Exactly one session must exist before sessions[0] is used below.
  ASSERT_EQ(sessions.size(), 1u);
  const std::string& id = (*host)->hello().host_id;
  auto lines = lines_of(r.out);
  // Looks for a complete line, including its leading spaces, so the column layout is part of what
  // is tested.
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("  name:          e2e-host")) << r.out;
  EXPECT_TRUE(has("  host ID:       " + id)) << r.out;
  EXPECT_TRUE(has("  authorized:    no (this device is not paired with the host)")) << r.out;
  EXPECT_TRUE(has("Host ID computed from the host key: " + id + " (matches)")) << r.out;
  EXPECT_TRUE(has("Compare this number with the one on the computer: " + sessions[0].sas))
      << r.out;

  // The program used the --config folder, and the host saw the key kept there.
  auto key = load_or_create_device_key(config);
  // Loads the key from the folder given to the program. If the program had not stored one, this
  // call would make a new key and created would be true.
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_FALSE(key->created);
  // Ties the stored key to the one the host received, so the program cannot have used a different
  // key for the session.
  EXPECT_EQ(key->key.public_key(), sessions[0].client_key);
  EXPECT_TRUE(fs::is_empty(home_));
}

// No --config is given here, so the empty home is what shows that the self-test kept its files
// elsewhere.
TEST_F(ClientProgram, SelftestPassesWithoutTouchingTheUsersConfig) {
  auto r = run_child(kProgram, {"selftest"}, env());
  ASSERT_FALSE(r.killed);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  auto lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "selftest: ok");
  EXPECT_TRUE(fs::is_empty(home_)) << "selftest wrote into the user's home";
}

TEST_F(ClientProgram, SelftestReportsAFailureOnOneLine) {
  // A corrupt key in the folder given with --config: the self-test fails and keeps it.
  const fs::path config = dir("cfg");
  fs::create_directory(config);
  const fs::path file = config / "device.key";
  { std::ofstream(file) << "not a key\n"; }
  // The stream in the block above is closed by now, so the text is on disk. Setting the mode
  // explicitly makes it independent of the umask.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

  auto r = run_child(kProgram, {"selftest", "--config", config.string()}, env());
  ASSERT_FALSE(r.killed);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
  // Only the start is compared, so the message may go on after "is corrupt", though still on the
  // same line.
  EXPECT_TRUE(r.err.starts_with("selftest: FAILED: device key file " + file.string() +
                                " is corrupt"))
      << r.err;
  std::ifstream in(file);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file must be left as it was, not replaced by a new key.
  EXPECT_EQ(kept, "not a key\n");
}

// Exit code 2 marks a wrong command line, while the failures at run time above give 1. Port 0 is
// outside the range 1 to 65535.
TEST_F(ClientProgram, UsageErrorsExitTwo) {
  auto r = run_child(kProgram, {"ping", "studio:0"}, env());
  ASSERT_FALSE(r.killed);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "pellux-client: bad address `studio:0`: port must be 1 to 65535 (see `pellux-client "
            "help`)\n");
}

}  // namespace
}  // namespace pellux::client
