// The direct connection end to end: headless Chromium opens the "ambrine-bytes-v1" data
// channel to the real pellux-host through the real pellux-direct-peer, the signalling
// relayed inside a real session of the client library, and then the session protocol
// (handshake, hello, a stream and its frames) runs through that channel. Every WebRTC byte
// is Chromium's or pion's; the test's driver only carries the channel's bytes between the
// page and a TCP port on 127.0.0.1.
//
// Everything stays on loopback: the direct peer gathers on the loopback interface alone
// (PELLUX_DIRECT_LOOPBACK_ONLY in the host's environment, which the helper inherits) and
// Chromium is allowed loopback candidates. The STUN case runs Debian's coturn on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "connection.h"
#include "desktop_host_fixture.h"
#include "desktop_pulse_fixture.h"
#include "desktop_x11_fixture.h"
#include "direct_browser_fixture.h"
#include "key_store.h"
#include "msg/codec.h"
#include "platform.h"

namespace pellux::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr auto kOpenLimit = 30s;  // only a guard: the channel opens in about a second
constexpr const char* kSession = "5b0e7a52-3c1d-4e8f-9a6b-2d4c6e8f0a1b";
constexpr const char* kLabel = "ambrine-bytes-v1";

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

class DirectConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!find_program("Xvfb")) GTEST_SKIP() << "Xvfb is missing: run scripts/setup";
    if (!find_program("pulseaudio")) GTEST_SKIP() << "pulseaudio is missing: run scripts/setup";
    if (!find_program("chromium")) GTEST_SKIP() << "chromium is missing: run scripts/setup";
    auto temp = client::TempDir::create("pellux-direct-test");
    ASSERT_TRUE(temp.has_value()) << temp.error();
    temp_.emplace(std::move(*temp));
    auto pulse = PrivatePulse::start(dir() / "pulse");
    ASSERT_TRUE(pulse.has_value()) << pulse.error();
    pulse_.emplace(std::move(*pulse));
    auto xvfb = PrivateXvfb::start(kWidth, kHeight, dir() / "xvfb.log");
    ASSERT_TRUE(xvfb.has_value()) << xvfb.error();
    xvfb_.emplace(std::move(*xvfb));
  }

  void start_host(std::vector<std::pair<std::string, std::string>> env = {}, const fs::path& program = {}) {
    env.emplace_back("PELLUX_DIRECT_LOOPBACK_ONLY", "1");
    auto host = PairedHost::start(dir() / "host", {xvfb_->display(), pulse_->client_env()}, env, program);
    ASSERT_TRUE(host.has_value()) << host.error();
    host_.emplace(std::move(*host));
    auto key = client::load_or_create_device_key(dir() / "host" / "client");
    ASSERT_TRUE(key.has_value()) << key.error();
    key_.emplace(std::move(key->key));
  }

  // An authorized session over `endpoint` ("127.0.0.1:PORT"), with its hello reply.
  std::unique_ptr<client::Connection> open_session(const std::string& endpoint, proto::HostHello& reply) {
    auto parsed = client::parse_endpoint(endpoint);
    EXPECT_TRUE(parsed.has_value());
    if (!parsed) return nullptr;
    auto connection = client::connect(*parsed, *key_);
    EXPECT_TRUE(connection.has_value()) << (connection ? "" : connection.error());
    if (!connection) return nullptr;
    proto::ClientHello hello;
    hello.device_name = "direct e2e";
    hello.model = "test";
    hello.protocol_version = client::kProtocolVersion;
    auto answered = (*connection)->hello(hello);
    EXPECT_TRUE(answered.has_value()) << (answered ? "" : answered.error());
    if (!answered) return nullptr;
    reply = *answered;
    return std::move(*connection);
  }

  std::optional<BrowserPeer> start_browser(const json& channels) {
    auto browser = BrowserPeer::start(dir(), kSession, channels);
    EXPECT_TRUE(browser.has_value()) << (browser ? "" : browser.error());
    if (!browser) return std::nullopt;
    return std::move(*browser);
  }

  std::string context() const {
    return fmt::format("\n--- host log\n{}\n--- browser driver\n{}", host_ ? host_->log_text() : "",
                       read_text_file(dir() / "browser.log"));
  }

  fs::path dir() const { return temp_->path(); }

  std::optional<client::TempDir> temp_;
  std::optional<PrivatePulse> pulse_;
  std::optional<PrivateXvfb> xvfb_;
  std::optional<PairedHost> host_;
  std::optional<proto::crypto::Ed25519Key> key_;
};

TEST_F(DirectConnection, ChromiumReachesTheHostThroughTheDirectPeerAndStreams) {
  start_host();
  proto::HostHello hello;
  auto signalling = open_session(host_->endpoint(), hello);
  ASSERT_TRUE(signalling);
  for (const char* cap : {"ambrine-ice-v1", "ambrine-ice-session-v1", "ambrine-ice-race-v1"}) {
    EXPECT_TRUE(has(hello.capabilities, cap)) << cap;
  }
  auto browser = start_browser(json::array({{{"label", kLabel}, {"bridge", true}}}));
  ASSERT_TRUE(browser);
  const DirectRelay relay = relay_signalling(*browser, *signalling, kOpenLimit);
  ASSERT_TRUE(relay.bridge_port) << "the channel did not open" << context();
  ASSERT_FALSE(relay.host_signals.empty());
  const json answer = json::parse(relay.host_signals.front());
  EXPECT_EQ(answer["kind"], "answer") << "the answer comes before any candidate";
  EXPECT_EQ(answer["session"], kSession);

  // The session protocol through Chromium's channel: a fresh handshake, the hello, a
  // stream and its first frames.
  proto::HostHello direct_hello;
  auto direct = open_session(fmt::format("127.0.0.1:{}", *relay.bridge_port), direct_hello);
  ASSERT_TRUE(direct) << context();
  EXPECT_TRUE(direct_hello.authorized);
  EXPECT_EQ(direct_hello.host_id, hello.host_id);
  proto::StreamConfig config{};
  config.max_width = kWidth;
  config.max_height = kHeight;
  config.fps = 30;
  config.bitrate_kbps = 500;
  config.codec = proto::Codec::H264;
  direct->send(proto::MessageKind::StartStream, proto::to_bytes(proto::to_json(config)));
  auto started = direct->wait_for(proto::MessageKind::StreamStarted, 20s);
  ASSERT_TRUE(started.has_value()) << started.error() << context();
  // The still screen gives one frame; key-frame requests give the next ones.
  std::size_t bytes = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) direct->send(proto::MessageKind::KeyFrameRequest, {});
    auto frame = direct->wait_for(proto::MessageKind::Video, 20s);
    ASSERT_TRUE(frame.has_value()) << "frame " << i << ": " << frame.error() << context();
    bytes += frame->payload.size();
  }
  EXPECT_GT(bytes, 0u);
  direct->send(proto::MessageKind::StopStream, {});
  direct->close();

  // The signalling session goes on after all this.
  auto pong = signalling->ping(proto::to_bytes("still here"));
  EXPECT_TRUE(pong.has_value()) << (pong ? "" : pong.error());
}

TEST_F(DirectConnection, OnlyTheFirstProperChannelIsBridged) {
  start_host();
  proto::HostHello hello;
  auto signalling = open_session(host_->endpoint(), hello);
  ASSERT_TRUE(signalling);
  const json channels = json::array({
      {{"label", "chat"}},
      {{"label", kLabel}, {"init", {{"ordered", false}}}},
      {{"label", kLabel}, {"init", {{"maxRetransmits", 0}}}},
      {{"label", kLabel}, {"init", {{"maxPacketLifeTime", 500}}}},
      {{"label", kLabel}, {"bridge", true}},
      {{"label", kLabel}},
  });
  auto browser = start_browser(channels);
  ASSERT_TRUE(browser);
  // Five channels are refused: each sees its close.
  const DirectRelay relay = relay_signalling(*browser, *signalling, kOpenLimit, [](const DirectRelay& r) {
    int closed = 0;
    for (const json& e : r.events) closed += e["event"] == "closed" ? 1 : 0;
    return closed < 5;
  });
  ASSERT_TRUE(relay.bridge_port) << "the proper channel did not open" << context();
  int closed = 0;
  for (const json& e : relay.events) closed += e["event"] == "closed" ? 1 : 0;
  EXPECT_EQ(closed, 5) << context();
  proto::HostHello direct_hello;
  auto direct = open_session(fmt::format("127.0.0.1:{}", *relay.bridge_port), direct_hello);
  ASSERT_TRUE(direct) << context();
  EXPECT_TRUE(direct_hello.authorized);
}

// A free UDP port on 127.0.0.1 for the STUN server (closed again; the server takes it).
int free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(DirectConnection, AStunServerGivesTheHostAServerReflexiveCandidate) {
  auto turnserver = find_program("turnserver");
  if (!turnserver) GTEST_SKIP() << "coturn is missing: run scripts/setup";
  const int stun_port = free_udp_port();
  ProcessLaunch launch;
  launch.program = *turnserver;
  // UDP only: the port is free for UDP, but coturn's TCP listener on the same number could
  // meet another program's TCP socket (seen under parallel runs) and keep retrying.
  launch.args = {"-n", "--stun-only", "--no-cli", "--no-tls", "--no-dtls", "--no-tcp",
                 "--listening-ip=127.0.0.1",
                 fmt::format("--listening-port={}", stun_port), "--log-file=stdout", "--simple-log",
                 "--relay-threads=1", "--pidfile=" + (dir() / "turnserver.pid").string(),
                 "--db=" + (dir() / "turndb").string()};
  launch.env = environment_with({});
  launch.output = dir() / "turnserver.log";
  auto stun = BackgroundProcess::start(launch);
  ASSERT_TRUE(stun.has_value()) << stun.error();
  ASSERT_TRUE(wait_until(
      [&] { return read_text_file(dir() / "turnserver.log").find("Total General servers") != std::string::npos; }, 10s))
      << read_text_file(dir() / "turnserver.log");

  start_host({{"PELLUX_DIRECT_STUN", fmt::format("127.0.0.1:{}", stun_port)}});
  proto::HostHello hello;
  auto signalling = open_session(host_->endpoint(), hello);
  ASSERT_TRUE(signalling);
  auto browser = start_browser(json::array({{{"label", kLabel}, {"bridge", true}}}));
  ASSERT_TRUE(browser);
  const DirectRelay relay = relay_signalling(*browser, *signalling, kOpenLimit, [](const DirectRelay& r) {
    for (const std::string& s : r.host_signals) {
      if (s.find(" typ srflx") != std::string::npos) return false;
    }
    return true;
  });
  ASSERT_TRUE(relay.bridge_port) << "the channel did not open" << context();
  bool srflx = false;
  for (const std::string& s : relay.host_signals) srflx = srflx || s.find(" typ srflx") != std::string::npos;
  EXPECT_TRUE(srflx) << "no server-reflexive candidate from the host" << context() << "\n--- coturn\n"
                     << read_text_file(dir() / "turnserver.log");
}

}  // namespace
}  // namespace pellux::e2e

namespace pellux::e2e {
namespace {

// Hostile signalling in a real session: everything is bounded and dropped, nothing is
// answered, and the session still works, a proper direct connection included.
TEST_F(DirectConnection, HostileSignallingIsDroppedAndTheSessionGoesOn) {
  start_host();
  proto::HostHello hello;
  auto signalling = open_session(host_->endpoint(), hello);
  ASSERT_TRUE(signalling);
  const std::string unknown = "00000000-0000-0000-0000-000000000000";
  auto payload = [](const std::string& text) { return proto::to_bytes(text); };
  for (int i = 0; i < 10'000; ++i) {
    signalling->send(proto::MessageKind::Signal,
                     payload(fmt::format(R"({{"session":"{}","kind":"candidate","sdp":"candidate:{} 1 udp 1 127.0.0.1 9 typ host","line":0}})",
                                         unknown, i)));
  }
  signalling->send(proto::MessageKind::Signal, payload(std::string(1 << 20, 'x')));
  signalling->send(proto::MessageKind::Signal,
                   payload(fmt::format(R"({{"session":"{}","kind":"offer","sdp":"v=0 a=fingerprint:sha-256 {}"}})",
                                       unknown, std::string(70'000, 'A'))));
  signalling->send(proto::MessageKind::Signal,
                   payload("{\"session\":\"" + unknown + "\",\"kind\":\"offer\",\"sdp\":\"v=0\xff\xfe a=fingerprint:sha-256 \"}"));
  signalling->send(proto::MessageKind::Signal,
                   payload("{\"session\":\"" + unknown + "\",\"kind\":\"offer\",\"sdp\":\"v=0 a=fingerprint:sha-256 \",\"x\":" +
                           std::string(50'000, '[') + std::string(50'000, ']') + "}"));
  auto pong = signalling->ping(proto::to_bytes("after the flood"));
  ASSERT_TRUE(pong.has_value()) << pong.error() << context();
  auto stray = signalling->poll_for(proto::MessageKind::Signal, 500ms);
  ASSERT_TRUE(stray.has_value());
  EXPECT_FALSE(*stray) << "a dropped signal was answered";

  auto browser = start_browser(json::array({{{"label", kLabel}, {"bridge", true}}}));
  ASSERT_TRUE(browser);
  const DirectRelay relay = relay_signalling(*browser, *signalling, kOpenLimit);
  ASSERT_TRUE(relay.bridge_port) << "the channel did not open after the flood" << context();
}

}  // namespace
}  // namespace pellux::e2e

namespace pellux::e2e {
namespace {

// `pellux-client stream --direct`: the client's own direct path, with pellux-direct-peer
// on both ends (the client's in its offering role), streams a frame into a file.
TEST_F(DirectConnection, TheClientStreamsOverItsDirectPath) {
  start_host();
  // The client's helper inherits the client's environment: loopback only as well.
  ::setenv("PELLUX_DIRECT_LOOPBACK_ONLY", "1", 1);
  const fs::path out = dir() / "direct.h264";
  const ChildResult r = host_->stream({"--direct", "--direct-peer", PELLUX_DIRECT_PEER_BINARY, "--out", out.string(),
                                       "--codec", "h264", "--max", "320x240", "--frames", "1", "--seconds", "20"});
  ::unsetenv("PELLUX_DIRECT_LOOPBACK_ONLY");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << context();
  EXPECT_GT(fs::file_size(out), 0u);
  // Two sessions: the signalling one from the client's address and the bridged one, which
  // the host's direct peer opened from loopback too.
  const std::string log = host_->log_text();
  std::size_t sessions = 0;
  for (std::size_t at = 0; (at = log.find("secure session with", at)) != std::string::npos; ++at) ++sessions;
  EXPECT_EQ(sessions, 2u) << log;
}

// A host without pellux-direct-peer beside it (a copy of pellux-host in a folder of its
// own) leaves the three capabilities out, ignores offers, and the client says why.
TEST_F(DirectConnection, AHostWithoutTheProgramOffersNoDirectConnection) {
  const fs::path bare = dir() / "bare";
  fs::create_directories(bare);
  fs::copy_file(PELLUX_HOST_BINARY, bare / "pellux-host");
  fs::permissions(bare / "pellux-host", fs::perms::owner_all);
  start_host({}, bare / "pellux-host");
  proto::HostHello hello;
  auto signalling = open_session(host_->endpoint(), hello);
  ASSERT_TRUE(signalling);
  EXPECT_TRUE(has(hello.capabilities, "fitResolution"));
  for (const char* cap : {"ambrine-ice-v1", "ambrine-ice-session-v1", "ambrine-ice-race-v1"}) {
    EXPECT_FALSE(has(hello.capabilities, cap)) << cap;
  }
  auto browser = start_browser(json::array({{{"label", kLabel}, {"bridge", true}}}));
  ASSERT_TRUE(browser);
  const DirectRelay relay = relay_signalling(*browser, *signalling, 3s);
  EXPECT_FALSE(relay.bridge_port);
  EXPECT_TRUE(relay.host_signals.empty()) << "the host answered an offer it cannot serve";
  signalling->close();

  const ChildResult r = host_->stream({"--direct", "--direct-peer", PELLUX_DIRECT_PEER_BINARY, "--out",
                                       (dir() / "x.h264").string(), "--frames", "1"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE((r.out + r.err).find("the host offers no direct connection (no ambrine-ice-v1 in its hello)"),
            std::string::npos)
      << r.out << r.err;
}

TEST_F(DirectConnection, TheClientReportsADirectPeerThatCannotStart) {
  start_host();
  const ChildResult r = host_->stream({"--direct", "--direct-peer", (dir() / "missing").string(), "--out",
                                       (dir() / "x.h264").string(), "--frames", "1"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE((r.out + r.err).find("cannot start"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace pellux::e2e

namespace pellux::e2e {
namespace {

// A measurement, not a check (docs/performance.md): the same stream of a screen full of
// noise over TCP and over the direct path, rounds alternating. Runs only when asked:
//   PELLUX_DIRECT_STREAM_BENCH=1 build/release/tests/e2e/e2e_tests
//     --gtest_filter=DirectConnection.MeasureStreamOverTcpAndTheDirectPath
TEST_F(DirectConnection, MeasureStreamOverTcpAndTheDirectPath) {
  if (std::getenv("PELLUX_DIRECT_STREAM_BENCH") == nullptr) GTEST_SKIP() << "a measurement: set PELLUX_DIRECT_STREAM_BENCH=1";
  start_host();
  auto drawer = ScreenDrawer::connect(xvfb_->display());
  ASSERT_TRUE(drawer.has_value()) << drawer.error();
  std::atomic<bool> drawing{true};
  std::thread noise([&] {
    std::uint32_t seed = 1;
    while (drawing.load()) {
      drawer->fill_noise(kWidth, kHeight, seed);
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
  });
  ::setenv("PELLUX_DIRECT_LOOPBACK_ONLY", "1", 1);
  for (int round = 0; round < 2; ++round) {
    for (bool direct : {false, true}) {
      std::vector<std::string> options{"--out", (dir() / "m.h264").string(), "--codec", "h264", "--max", "320x240",
                                       "--fps", "30", "--bitrate", "20000", "--fixed-bitrate", "--seconds", "8"};
      if (direct) options.insert(options.end(), {"--direct", "--direct-peer", PELLUX_DIRECT_PEER_BINARY});
      const ChildResult r = host_->stream(options);
      const auto wrote = r.out.find("Wrote ");
      std::printf("%s round %d: %s", direct ? "direct" : "tcp   ", round + 1,
                  wrote == std::string::npos ? (r.out + r.err).c_str() : r.out.substr(wrote).c_str());
    }
  }
  ::unsetenv("PELLUX_DIRECT_LOOPBACK_ONLY");
  drawing.store(false);
  noise.join();
}

}  // namespace
}  // namespace pellux::e2e
