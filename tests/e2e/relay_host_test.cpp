// The real pellux-host reached through real pellux-relays that share a real redis-server.
//
// Each test starts its own redis-server (on a Unix socket in the test's folder, no TCP port),
// two pellux-relays on 127.0.0.1 with free ports that share it, a private Xvfb and the host
// with a paired client (desktop_host_fixture.h), whose VELOCANE_RELAY names both relays. The
// client always goes to the relay that does not hold the host, so every session also
// crosses the redirect.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "desktop_host_fixture.h"
#include "desktop_process_fixture.h"
#include "desktop_x11_fixture.h"
#include "platform.h"
#include "relay_process_fixture.h"

namespace pellux::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kClient = PELLUX_CLIENT_BINARY;
// Guards against a broken program; nothing is measured with them.
constexpr auto kUpLimit = 20s;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// One redis-server process and the folder that holds its socket and log. Objects come only from
// start, which hands one out once the socket exists, so a caller never holds a server that failed
// to launch.
class PrivateRedis {
 public:
  static std::expected<PrivateRedis, std::string> start(const fs::path& dir) {
    auto program = find_program("redis-server");
    if (!program) return std::unexpected(std::string("redis-server is not installed"));
    fs::create_directories(dir);
    PrivateRedis redis(dir);
    if (auto up = redis.launch(*program); !up) return std::unexpected(up.error());
    return redis;
  }
  std::string url() const { return "unix:" + socket().string(); }
  // Stops the server, which forgets everything (no persistence), and starts it again.
  std::expected<void, std::string> restart() {
    // The old process goes first and its socket file next: launch takes the file's existence as
    // the sign of readiness, so a leftover file would end the wait before the new server listens.
    // The path stays the same, so the URL the relays were given remains valid.
    process_.reset();
    fs::remove(socket());
    // The lookup is dereferenced unchecked because start already found the program before this
    // object could exist.
    return launch(*find_program("redis-server"));
  }

 private:
  explicit PrivateRedis(fs::path dir) : dir_(std::move(dir)) {}
  fs::path socket() const { return dir_ / "redis.sock"; }
  std::expected<void, std::string> launch(const fs::path& program) {
    ProcessLaunch launch;
    launch.program = program;
    // Port 0 turns the TCP listener off, and the empty save rule with appendonly off keeps data in
    // memory only, which is what makes a restart come back empty.
    launch.args = {"--port", "0", "--unixsocket", socket().string(), "--unixsocketperm", "700", "--save", "",
                   "--appendonly", "no", "--dir", dir_.string()};
    launch.env = environment_with({});
    launch.output = dir_ / "redis.log";
    auto process = BackgroundProcess::start(launch);
    if (!process) return std::unexpected(process.error());
    // The member owns the process before the wait, so a start that times out drops it together
    // with the object.
    process_.emplace(std::move(*process));
    if (!wait_until([&] { return fs::exists(socket()); }, kUpLimit)) {
      return std::unexpected("redis-server did not start:\n" + read_text_file(dir_ / "redis.log"));
    }
    return {};
  }
  fs::path dir_;
  std::optional<BackgroundProcess> process_;
};

// Builds the whole chain anew for each test, in order of dependence: the relays need the Redis
// URL, and the host needs both relay addresses and a display. A missing program skips the test,
// while a failed start fails it before its body runs.
class RelayRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!find_program("Xvfb")) GTEST_SKIP() << kNoXvfb;
    if (!find_program("redis-server")) GTEST_SKIP() << "redis-server is not installed (Debian package redis-server)";
    auto temp = client::TempDir::create("pellux-relay-e2e");
    ASSERT_TRUE(temp.has_value()) << temp.error();
    temp_.emplace(std::move(*temp));

    auto redis = PrivateRedis::start(dir() / "redis");
    ASSERT_TRUE(redis.has_value()) << redis.error();
    redis_.emplace(std::move(*redis));
    for (const char* name : {"relay-a", "relay-b"}) {
      auto relay = RelayProcess::start(dir() / name, redis_->url());
      ASSERT_TRUE(relay.has_value()) << relay.error();
      relays_.push_back(std::move(*relay));
    }
    auto xvfb = PrivateXvfb::start(320, 240, dir() / "xvfb.log");
    ASSERT_TRUE(xvfb.has_value()) << xvfb.error();
    xvfb_.emplace(std::move(*xvfb));
    auto host = PairedHost::start(dir() / "host", {xvfb_->display(), {}},
                                  {{"VELOCANE_RELAY", relays_[0].address() + ", " + relays_[1].address()}});
    ASSERT_TRUE(host.has_value()) << host.error();
    host_.emplace(std::move(*host));
    // Zero earlier registrations means the first one counts. The tests compute the other relay as
    // 1 - holder_, so -1 must not get past the assertion below.
    holder_ = wait_for_registration(0);
    ASSERT_GE(holder_, 0) << host_->log_text();
  }

  fs::path dir() const { return temp_->path(); }
  std::string host_id() const {
    return host_id_in_log(host_->log_text());
  }
  // The relay the host registered at after `seen` earlier registrations; -1 when none.
  int wait_for_registration(std::size_t seen) {
    // Each poll rereads the whole log and counts registration lines from the top, skipping the
    // first `seen`. With seen = 1 the first line is passed over and the second is examined; if
    // several qualify, the last one that names a known relay wins.
    int which = -1;
    wait_until(
        [&] {
          const std::string log = host_->log_text();
          std::size_t count = 0;
          for (auto at = log.find("relay registered at "); at != std::string::npos;
               at = log.find("relay registered at ", at + 1)) {
            if (count++ < seen) continue;
            for (int i = 0; i < 2; ++i) {
              // 20 is the length of "relay registered at ". The space compared after the address
              // stops a port such as 4000 from matching the start of 40001.
              if (log.compare(at + 20, relays_[i].address().size() + 1, relays_[i].address() + " ") == 0) which = i;
            }
          }
          return which >= 0;
        },
        kUpLimit);
    return which;
  }
  std::vector<std::string> through(int relay, std::vector<std::string> args) const {
    // The options go in behind the subcommand, so args must hold at least that one element:
    // {"send-file", path} becomes send-file, the three options with their values, then path.
    args.insert(args.begin() + 1, {"--relay", relays_[relay].address(), "--host-id", host_id(), "--config",
                                   (dir() / "host" / "client").string()});
    return args;
  }
  ChildResult run_client(int relay, std::vector<std::string> args, std::chrono::seconds limit = 40s) const {
    return run_child(kClient, through(relay, std::move(args)),
                     environment_with({{"HOME", (dir() / "host" / "home").string()}}), limit);
  }
  // Failure text for a client run: its exit code and output followed by the logs of the host and
  // both relays, since the cause may lie in any of them.
  std::string context(const ChildResult& r) const {
    return "client exit " + std::to_string(r.exit_code) + "\n" + r.out + r.err + "\n--- host log\n" +
           host_->log_text() + "\n--- relay a\n" + relays_[0].log_text() + "\n--- relay b\n" + relays_[1].log_text();
  }

  // Members are destroyed in reverse order, so the host goes first, then the display, the relays
  // and Redis, and last the folder that their logs and sockets live in.
  std::optional<client::TempDir> temp_;
  std::optional<PrivateRedis> redis_;
  std::vector<RelayProcess> relays_;
  std::optional<PrivateXvfb> xvfb_;
  std::optional<PairedHost> host_;
  int holder_ = -1;
};

TEST_F(RelayRoad, AClientAtTheOtherRelayIsSentOnAndHelloStreamAndFileGoThrough) {
  // With two relays the index flips: holder 0 gives 1 and holder 1 gives 0.
  const int other = 1 - holder_;
  const ChildResult hello = run_client(other, {"hello"});
  ASSERT_EQ(hello.exit_code, 0) << context(hello);
  EXPECT_TRUE(contains(hello.out, "authorized:    yes")) << context(hello);
  EXPECT_TRUE(contains(hello.out, "host ID:       " + host_id() + "\n")) << context(hello);
  // The host labels the session with its road.
  EXPECT_TRUE(contains(host_->log_text(), "(relay)")) << host_->log_text();
  // This line in the other relay's log proves the redirect took place; a successful hello alone
  // would not show which way the client went.
  EXPECT_TRUE(contains(relays_[other].log_text(), "sent to " + relays_[holder_].address())) << context(hello);

  const fs::path sent = dir() / "note.txt";
  // The file is 200,004 bytes, and its distinct last line makes a cut-off tail show in the
  // comparison. The temporary stream closes at the end of the statement, so the content is on disk
  // before the client reads it.
  std::ofstream(sent) << std::string(200'000, 'r') << "end\n";
  const ChildResult file = run_client(other, {"send-file", sent.string()});
  ASSERT_EQ(file.exit_code, 0) << context(file);
  EXPECT_EQ(read_text_file(dir() / "host" / "home" / "Downloads" / "note.txt"), read_text_file(sent));

  const fs::path video = dir() / "out.h264";
  const ChildResult stream = run_client(other, {"stream", "--out", video.string(), "--seconds", "2", "--fps", "30"});
  ASSERT_EQ(stream.exit_code, 0) << context(stream);
  EXPECT_GT(fs::file_size(video), 0u);
}

TEST_F(RelayRoad, TheHostMovesToTheOtherRelayWhenItsRelayDiesAndClientsFollow) {
  const int other = 1 - holder_;
  relays_[holder_].kill();
  // One registration was already seen in SetUp, so only a later one counts. Without the skip, the
  // line for the dead relay would satisfy the wait at once.
  ASSERT_EQ(wait_for_registration(1), other) << host_->log_text();
  // holder_ still names the relay that was killed; its address stays available because the port is
  // stored apart from the process.
  EXPECT_TRUE(contains(host_->log_text(), "relay " + relays_[holder_].address() + ": closed")) << host_->log_text();
  // The relay asked here now holds the host itself, so this session needs no redirect.
  const ChildResult hello = run_client(other, {"hello"});
  ASSERT_EQ(hello.exit_code, 0) << context(hello);
  EXPECT_TRUE(contains(hello.out, "authorized:    yes")) << context(hello);
}

TEST_F(RelayRoad, ARedisRestartLosesNoLiveSessionAndTheRegistryFillsAgain) {
  const int other = 1 - holder_;
  // A session that lasts across the restart: an input script that only waits.
  const fs::path script = dir() / "hold.txt";
  std::ofstream(script) << "sleep 4000\n";
  // The lambda borrows `other` and `script`, which are declared earlier and so outlive the future.
  // A future from std::async blocks in its destructor, so a failed assertion below still waits for
  // the client before they go.
  auto held = std::async(std::launch::async, [&] { return run_client(other, {"input", script.string()}); });
  // The restart must hit a session that is already joined at the holder; without this wait it
  // could come before the client connects and prove nothing about live sessions.
  ASSERT_TRUE(wait_until([&] { return contains(relays_[holder_].log_text(), "paired"); }, kUpLimit))
      << relays_[holder_].log_text();
  ASSERT_TRUE(redis_->restart().has_value());
  const ChildResult h = held.get();
  EXPECT_EQ(h.exit_code, 0) << context(h);
  // The holder writes its host again at its next renewal (a third of the 3 s TTL).
  ChildResult hello;
  // An early hello may fail while the emptied registry lacks the host, so it is retried. The
  // result lives outside the lambda so that the last attempt is the one judged and printed.
  wait_until(
      [&] {
        hello = run_client(other, {"hello"});
        return hello.exit_code == 0;
      },
      kUpLimit);
  EXPECT_EQ(hello.exit_code, 0) << context(hello);
}

}  // namespace
}  // namespace pellux::e2e
