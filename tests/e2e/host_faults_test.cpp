// Faults found by using the real pellux-host as an attacker and a new user would: each test
// reproduces one against the real program (host_faults_fixture.h) and shows the sound
// behaviour.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "host_faults_fixture.h"
#include "platform.h"

namespace pellux::e2e {
namespace {

namespace fs = std::filesystem;

class HostFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = client::TempDir::create("host-faults");
    ASSERT_TRUE(made.has_value()) << made.error();
    temp_.emplace(std::move(*made));
    host_.emplace(temp_->path());
  }
  void TearDown() override { host_.reset(); }

  FaultHost& host() { return *host_; }

  std::optional<client::TempDir> temp_;
  std::optional<FaultHost> host_;
};

// A host started from a launcher whose standard error is a pipe that nobody reads any more
// (the launcher or terminal went away): every log line is then a write to a broken pipe,
// which must fail quietly instead of ending the host.
TEST_F(HostFaults, LogWritesToAStandardErrorWithoutReaderDoNotEndTheHost) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  auto started = host().start(pipe_fds[1]);
  ::close(pipe_fds[1]);
  ASSERT_TRUE(started.has_value()) << started.error();
  ::close(pipe_fds[0]);  // from here every write to standard error meets a broken pipe

  for (int i = 0; i < 3; ++i) {
    // Each hello logs "secure session with …" and "hello from …".
    const ChildResult r = host().client("hello");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  EXPECT_TRUE(host().running());
  EXPECT_NE(host().log_text().find("secure session with 127.0.0.1 (direct)"), std::string::npos);
}

}  // namespace
}  // namespace pellux::e2e
