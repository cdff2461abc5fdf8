// Faults found by using the real pellux-host as an attacker and a new user would: each test
// reproduces one against the real program (host_faults_fixture.h) and shows the sound
// behaviour.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_process_fixture.h"
#include "desktop_ui_x11_fixture.h"
#include "desktop_x11_fixture.h"
#include "connection.h"
#include "files/os_file.h"
#include "host_faults_fixture.h"
#include "key_store.h"
#include "msg/codec.h"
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


// The client keeps the key a host proved when it first took this device in. A host whose key
// changed (here: host.key removed, so the next start makes a new identity, as another computer
// at the same address would have) is refused with a clear error until the user forgets it.
TEST_F(HostFaults, TheClientPinsTheHostKeyAndRefusesAChangedOneUntilForgotten) {
  ASSERT_TRUE(host().pair_client().has_value());
  ASSERT_TRUE(host().start().has_value());
  // Any command of a paired device; sending a small file needs no display.
  const fs::path note = temp_->path() / "note.txt";
  std::ofstream(note) << "hello\n";
  const auto send_note = [&] { return host().client("send-file", {note.string()}); };
  const fs::path pins = host().client_config() / "known_hosts";
  const ChildResult first = send_note();
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const std::string pinned = read_text_file(pins);
  ASSERT_TRUE(pinned.starts_with(host().endpoint() + " ")) << pinned;
  const ChildResult again = send_note();  // the same host: the pin matches
  EXPECT_EQ(again.exit_code, 0) << again.err;

  ASSERT_EQ(host().terminate(), 0);
  fs::remove(host().data_folder() / "host.key");
  ASSERT_TRUE(host().start().has_value());
  // The restarted host listens on another port (port 0); the pin is moved to it, so that the
  // client meets a new key where it pinned the old one.
  std::ofstream(pins, std::ios::binary | std::ios::trunc)
      << host().endpoint() << pinned.substr(pinned.find(' '));

  const ChildResult refused = send_note();
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("the host at " + host().endpoint() + " proved a different key"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("`pellux-client forget " + host().endpoint() + "`"), std::string::npos)
      << refused.err;
  // Pairing anew is refused the same way: forgetting is the user's own step.
  const ChildResult pair = host().client("pair", {"--timeout", "5"});
  EXPECT_NE(pair.exit_code, 0);
  EXPECT_NE(pair.err.find("proved a different key"), std::string::npos) << pair.err;

  const std::string forgot = "Forgot the host key pinned for " + host().endpoint() +
                             "; pair again with `pellux-client pair " + host().endpoint() + "`.\n";
  const ChildResult forget = host().client("forget");
  ASSERT_EQ(forget.exit_code, 0) << forget.err;
  EXPECT_EQ(forget.out, forgot);
  EXPECT_EQ(host().client("forget").out, "No host key was pinned for " + host().endpoint() + ".\n");
  // The host kept the device (its new key was unmarked, so the list was signed anew, not
  // dropped): the next connection is authorized again and pins the new key.
  const ChildResult after = send_note();
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(host().client("forget").out, forgot);
}


// host.key holds a reference to a keyring item, and the host is started where no keyring can
// be asked (from SSH, before login: no session bus). The key exists; it cannot be unlocked
// now. The host must not make a new identity (every paired device would have to pair again,
// and nothing would say why): it says so and stops, leaving host.key and the list as they are.
TEST_F(HostFaults, AKeyInALockedKeyringIsNeverReplacedByANewIdentity) {
  ASSERT_TRUE(host().pair_client().has_value());
  fs::create_directories(host().data_folder());
  const std::string reference = std::string("PXDP\x01") + std::string(32, 'c');
  std::ofstream(host().data_folder() / "host.key", std::ios::binary) << reference;
  fs::permissions(host().data_folder() / "host.key", fs::perms::owner_read | fs::perms::owner_write);
  const std::string settings = read_text_file(host().data_folder() / "settings.json");

  auto started = host().start();
  ASSERT_FALSE(started.has_value()) << "the host ran with a key it could not have read";
  EXPECT_FALSE(host().running());
  const std::string log = host().log_text();
  EXPECT_NE(log.find("host.key cannot be unlocked now (keyring: "), std::string::npos) << log;
  EXPECT_NE(log.find("); it is kept as it is, so that this computer keeps its host ID and paired "
                     "devices"),
            std::string::npos)
      << log;
  EXPECT_EQ(read_text_file(host().data_folder() / "host.key"), reference);
  EXPECT_EQ(read_text_file(host().data_folder() / "settings.json"), settings);
}


// The host is killed in the middle of a transfer (a crash, a power cut): what it leaves in
// Downloads must not look like a finished download. Nothing carries the file's name; the
// hidden partial file is marked as coming from another device; the next start removes it.
TEST_F(HostFaults, ATransferCutByAKillLeavesNoFileUnderItsNameAndIsCleanedUp) {
  ASSERT_TRUE(host().pair_client().has_value());
  ASSERT_TRUE(host().start().has_value());
  auto key = client::load_or_create_device_key(host().client_config());
  ASSERT_TRUE(key.has_value()) << key.error();
  auto c = client::connect(client::Endpoint{"127.0.0.1", host().port()}, key->key);
  ASSERT_TRUE(c.has_value()) << c.error();
  auto hello = (*c)->hello(proto::ClientHello{.device_name = "e2e", .model = "e2e", .protocol_version = 2});
  ASSERT_TRUE(hello.has_value() && hello->authorized) << (hello ? "not authorized" : hello.error());

  const std::string id = "5f0c2a9e-7b41-4c3d-9e8f-00000000c0de";
  (*c)->send(proto::MessageKind::FileOffer,
             proto::to_bytes(proto::to_json(proto::FileOffer{id, "report.pdf", 1'048'576})));
  proto::Bytes chunk = proto::to_bytes(id);
  chunk.resize(chunk.size() + 400'000, 0x25);
  (*c)->send(proto::MessageKind::FileChunk, chunk);
  ASSERT_TRUE((*c)->flush().has_value());  // the host has written the 400,000 bytes
  host().kill();
  (*c).reset();

  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(host().downloads())) left.push_back(entry.path());
  ASSERT_EQ(left.size(), 1u);
  const std::string name = left[0].filename().string();
  EXPECT_TRUE(name.starts_with(".pellux-partial-") && name.ends_with(".part")) << name;
  EXPECT_EQ(fs::file_size(left[0]), 400'000u);
  if (const auto mark = proto::read_mark_of_the_web(left[0])) {
    EXPECT_EQ(*mark, proto::mark_of_the_web_content());
  }
  EXPECT_FALSE(fs::exists(host().downloads() / "report.pdf"));

  ASSERT_TRUE(host().start().has_value());
  EXPECT_TRUE(fs::is_empty(host().downloads()));
  EXPECT_NE(host().log_text().find("removed 1 unfinished received file(s) from " +
                                   host().downloads().string()),
            std::string::npos)
      << host().log_text();
  // And a transfer now lands whole under its own name.
  const fs::path note = temp_->path() / "report.pdf";
  std::ofstream(note) << "whole\n";
  const ChildResult sent = host().client("send-file", {note.string()});
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
  EXPECT_EQ(read_text_file(host().downloads() / "report.pdf"), "whole\n");
}


// Strangers from twelve loopback addresses open every connection the host lets them and never
// finish the handshake (most send nothing, some a byte now and then, as a slow-loris client
// does). Without a budget of their own they filled all 48 live slots, and a paired device was
// refused; now they hold at most 16, and the device gets in every time.
TEST_F(HostFaults, StrangersStuckInTheHandshakeCannotLockAPairedDeviceOut) {
  ASSERT_TRUE(host().pair_client().has_value());
  ASSERT_TRUE(host().start().has_value());
  std::vector<int> strangers;
  const auto open_from = [&](int n) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000000u | static_cast<std::uint32_t>(n));  // 127.0.0.n
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(host().port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      return;
    }
    strangers.push_back(fd);
  };
  // 8 from each address: as many as the live limit of an address would take.
  for (int n = 2; n < 14; ++n) {
    for (int i = 0; i < 8; ++i) open_from(n);
  }
  ASSERT_EQ(strangers.size(), 96u);
  // Let the accept thread admit (or refuse) them all before the device comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (std::size_t i = 0; i < strangers.size(); i += 3) (void)::send(strangers[i], "V", 1, MSG_NOSIGNAL);

  for (int attempt = 0; attempt < 3; ++attempt) {
    const ChildResult r = host().client("hello");
    EXPECT_EQ(r.exit_code, 0) << "attempt " << attempt << ": " << r.err;
    EXPECT_NE(r.out.find("  authorized:    yes"), std::string::npos) << r.out;
    for (std::size_t i = 1; i < strangers.size(); i += 3) (void)::send(strangers[i], "C", 1, MSG_NOSIGNAL);
  }
  for (int fd : strangers) ::close(fd);
  EXPECT_TRUE(host().running());
}


// A second start from a desktop launcher: nobody reads its standard error, so "already
// running" must reach the screen. It is a dialog of its own; the second host ends (code 0)
// once it is closed, and the first goes on serving.
TEST_F(HostFaults, ASecondStartOnADesktopShowsAlreadyRunningInADialog) {
  if (!find_program("Xvfb")) GTEST_SKIP() << kNoXvfb;
  if (!find_program("xdotool")) GTEST_SKIP() << kNoXdotool;
  auto xvfb = PrivateXvfb::start(800, 600, temp_->path() / "xvfb.log");
  ASSERT_TRUE(xvfb.has_value()) << xvfb.error();
  ASSERT_TRUE(host().start().has_value());  // the first host, headless

  const std::string no_bus = "unix:path=" + (temp_->path() / "no-bus").string();
  ProcessLaunch launch;
  launch.program = PELLUX_HOST_BINARY;
  launch.env = environment_with({{"APPDATA", (temp_->path() / "appdata").string()},
                                 {"HOME", host().home().string()},
                                 {"XDG_RUNTIME_DIR", (temp_->path() / "run").string()},
                                 {"XDG_CONFIG_HOME", std::nullopt},
                                 {"DBUS_SESSION_BUS_ADDRESS", no_bus},
                                 {"DBUS_SYSTEM_BUS_ADDRESS", no_bus},
                                 {"DISPLAY", xvfb->display()},
                                 {"PELLUX_LANG", "en"}});
  launch.output = temp_->path() / "second.out";
  auto second = BackgroundProcess::start(launch);
  ASSERT_TRUE(second.has_value()) << second.error();

  const auto dialog = wait_for_window(xvfb->display(), "Pellux Remote", std::chrono::seconds(20));
  ASSERT_TRUE(dialog.has_value()) << read_text_file(temp_->path() / "second.out");
  EXPECT_TRUE(second->running()) << "it waits for the user to close the message";
  ASSERT_TRUE(xdotool(xvfb->display(),
                      {"windowfocus", "--sync", std::to_string(dialog->id), "key", "Escape"}));
  EXPECT_TRUE(wait_until([&] { return !second->running(); }, std::chrono::seconds(10)));
  EXPECT_EQ(second->stop(), std::optional<int>(0));
  EXPECT_TRUE(read_text_file(temp_->path() / "second.out")
                  .starts_with("Pellux Remote is already running.\n\n"));
  EXPECT_TRUE(host().running());
  EXPECT_EQ(host().client("hello").exit_code, 0);
}

}  // namespace
}  // namespace pellux::e2e
