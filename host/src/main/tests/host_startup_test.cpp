#include "main/host_startup.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "log/log.h"
#include "main/listen_port.h"
#include "store/host_key.h"
#include "store/tests/test_support.h"
#include "support/fake_platform.h"

namespace pellux::host::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using store::testing::FakeProtection;
using store::testing::read_text;
using store::testing::TempFolder;

class NullInhibitor final : public os::SleepInhibitor {
 public:
  std::expected<void, std::string> apply(bool) override { return {}; }
};

// The messages of host.log, without their time stamps.
std::vector<std::string> log_messages(const fs::path& folder) {
  std::istringstream in(read_text(folder / "host.log"));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find("] ");
    out.push_back(space == std::string::npos ? line : line.substr(space + 2));
  }
  return out;
}

// start_host with every outside service replaced: a temporary parent folder, the fake key
// protection, a fixed environment, loopback listeners in place of the wildcard addresses,
// recorded sleeps and thread starts (the bodies are kept, never run, so no thread outlives
// the test but the keep-awake thread, which RunningHost stops).
class StartHostTest : public ::testing::Test {
 protected:
  // start_host points the process-wide log at <parent>/Pellux Remote/host.log, and the file
  // stays open after the test. It must be let go before the temporary folder is removed:
  // Windows only marks an open file for deletion and keeps it listed, and under Wine
  // DeleteFileW reports success again on every retry, so std::filesystem::remove_all
  // deletes the same file forever. A folder that does not exist leaves the sink empty.
  ~StartHostTest() override { open_log(parent_.path() / "released"); }

  TempFolder parent_;
  FakeProtection fake_;
  std::map<std::string, std::string> env_;
  std::vector<std::pair<std::string, std::uint16_t>> binds_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<std::string> spawned_;
  std::vector<std::move_only_function<void()>> bodies_;
  bool spawn_fails_ = false;
  std::vector<os::MdnsServiceRecord> advertised_;
  std::optional<std::uint16_t> mapped_port_;
  bool bind_fails_ = false;
  std::shared_ptr<test_support::FakePlatform> platform_ = std::make_shared<test_support::FakePlatform>();

  HostServices services() {
    HostServices s;
    s.env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env_.find(std::string(name));
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    s.data_folder_parent = parent_.path();
    s.make_platform = [this](std::shared_ptr<std::atomic<bool>>) { return platform_; };
    s.protection = fake_.protection();
    s.clock = [] { return std::int64_t{1'700'000'000}; };
    s.start_keep_awake = [](std::shared_ptr<std::atomic<bool>> flag) {
      os::KeepAwake::Options options;
      options.period = 1h;
      options.inhibitor = std::make_unique<NullInhibitor>();
      return os::KeepAwake::start(std::move(flag), std::move(options));
    };
    s.bind = [this](std::string_view address, std::uint16_t port)
        -> std::expected<proto::Listener, proto::ProtoError> {
      binds_.emplace_back(std::string(address), port);
      if (bind_fails_) return std::unexpected(proto::ProtoError::io("Address already in use"));
      // Any loopback port will do: start_host must use the port read back from the socket.
      return proto::Listener::bind("127.0.0.1", 0);
    };
    s.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d); };
    s.spawn = [this](std::string name, std::move_only_function<void()> body)
        -> std::expected<void, std::string> {
      spawned_.push_back(name);
      if (spawn_fails_) return std::unexpected(std::string("failed to spawn thread"));
      bodies_.push_back(std::move(body));
      return {};
    };
    s.advertise = [this](const os::MdnsServiceRecord& record) {
      advertised_.push_back(record);
      return std::unique_ptr<os::MdnsAdvertisement>();
    };
    s.mapping_backend = [this](std::uint16_t port) {
      mapped_port_ = port;
      net::MappingBackend backend;
      backend.upnp_attempt = [port]() -> std::expected<net::Mapping, std::string> {
        return net::Mapping{"81.2.3.4:" + std::to_string(port), {}};
      };
      backend.nat_pmp_attempt = [] { return std::unexpected(std::string("unused")); };
      return backend;
    };
    return s;
  }
};

TEST_F(StartHostTest, RunsTheStepsInOrderOnTheMigratedFolder) {
  // An earlier install under the old name, whose paired list was edited by hand.
  const fs::path legacy = parent_.path() / "Velocane";
  fs::create_directories(legacy);
  {
    const store::HostKey key = *store::load_or_create(legacy, fake_.protection());
    ASSERT_TRUE(store::write_marked(legacy, key, fake_.protection()).has_value());
    store::Settings s;
    s.trusted = {{std::string(64, 'a'), "Phone", std::nullopt}};
    ASSERT_TRUE(store::save(legacy, s, fake_.protection()).has_value());
    s.trusted[0].name = "Edited";
    store::testing::write_text(legacy / "settings.json", store::settings_text(s));
  }
  const std::string legacy_host_id = store::load_or_create(legacy, fake_.protection())->host_id();
  env_["VELOCANE_PORT"] = "+47801";
  env_["VELOCANE_RELAY"] = "relay.test:47900";

  auto host = start_host(services());
  ASSERT_TRUE(host.has_value()) << host.error();

  const fs::path folder = parent_.path() / "Pellux Remote";
  EXPECT_EQ(host->data_folder, folder);
  EXPECT_FALSE(fs::exists(legacy));
  const session::HostState& state = *host->state;
  // The identity carried over with the folder.
  EXPECT_EQ(state.host_id, legacy_host_id);
  EXPECT_EQ(state.identity_key.host_id(), legacy_host_id);
  EXPECT_TRUE(state.settings->snapshot().trusted.empty());
  EXPECT_EQ(state.settings->snapshot().relay_address, "relay.test:47900");
  EXPECT_EQ(store::load(folder).relay_address, "");  // the override is not written

  ASSERT_GE(binds_.size(), 2u);
  EXPECT_EQ(binds_[0], (std::pair<std::string, std::uint16_t>{"0.0.0.0", 47801}));
  EXPECT_EQ(binds_[1], (std::pair<std::string, std::uint16_t>{"::", state.port}));
  EXPECT_EQ(spawned_, (std::vector<std::string>{"vc-relay", "vc-portmap", "vc-expiry", "vc-accept",
                                                "vc-accept"}));
  // Step 17 advertised the bound port and the host ID under the platform's computer name;
  // step 18 gave the port mapper that port and published its endpoint to HostHello.
  ASSERT_EQ(advertised_.size(), 1u);
  const std::string name = platform_->computer_name();
  EXPECT_EQ(advertised_[0].instance_label, name);
  EXPECT_EQ(advertised_[0].instance_name, name + "._velocane._tcp.local");
  EXPECT_EQ(advertised_[0].service_type, "_velocane._tcp");
  EXPECT_EQ(advertised_[0].port, state.port);
  ASSERT_EQ(advertised_[0].txt.size(), 3u);
  EXPECT_EQ(advertised_[0].txt[0], (std::pair<std::string, std::string>{"id", legacy_host_id}));
  EXPECT_EQ(advertised_[0].txt[1], (std::pair<std::string, std::string>{"v", "2"}));
  EXPECT_EQ(advertised_[0].txt[2].first, "ts");
  EXPECT_EQ(mapped_port_, state.port);
  ASSERT_TRUE(state.external_endpoint);
  EXPECT_EQ(state.external_endpoint(), std::nullopt);
  EXPECT_EQ(host->port_mapper, net::process_port_mapper());

  const std::vector<std::string> expected = {
      "paired-device list was changed outside Pellux Remote: removing all paired devices",
      "Pellux Remote host 0.1.1 (ID " + legacy_host_id + ", fingerprint " +
          state.identity_key.fingerprint() + ")",
      "listening on port " + std::to_string(state.port),
  };
  EXPECT_EQ(log_messages(folder), expected);

  // The mapper follows the setting, and what it maps is what HostHello will report.
  host->port_mapper->round();
  EXPECT_EQ(state.external_endpoint(), std::nullopt) << "no consent, no mapping";
  state.settings->update([](store::Settings& s) { s.upnp_consented = true; });
  host->port_mapper->round();
  EXPECT_EQ(state.external_endpoint(), "81.2.3.4:" + std::to_string(state.port));
  EXPECT_EQ(log_messages(folder).back(),
            "port mapping (Upnp): reachable from the internet at 81.2.3.4:" + std::to_string(state.port));
  net::set_process_port_mapper(nullptr);
}

TEST_F(StartHostTest, ThreadThatCannotStartStopsStartUp) {
  spawn_fails_ = true;
  auto host = start_host(services());
  ASSERT_FALSE(host.has_value());
  EXPECT_EQ(host.error(), "failed to spawn thread");
  EXPECT_EQ(spawned_, std::vector<std::string>{"vc-relay"});
}

TEST_F(StartHostTest, NoListenerAtAllStopsStartUpAfterTheRetries) {
  bind_fails_ = true;
  auto host = start_host(services());
  ASSERT_FALSE(host.has_value());
  EXPECT_EQ(host.error(), "cannot listen");
  EXPECT_EQ(binds_.size(), 17u);
  EXPECT_EQ(binds_.front().second, kDefaultPort);
  EXPECT_EQ(binds_.back().second, 0);
  EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>(15, 2s));
  EXPECT_TRUE(spawned_.empty());
}

struct InstanceCase {
  std::expected<os::SingleInstance, os::InstanceError> acquired;
  bool runs;
  std::vector<std::string> logged;
};

TEST(AnotherInstanceRuns, OnlyAHeldLockMeansAnotherHost) {
  using Kind = os::InstanceError::Kind;
  InstanceCase cases[] = {
      {os::SingleInstance(), false, {}},
      {std::unexpected(os::InstanceError{Kind::AlreadyRunning, "already running"}), true, {}},
      {std::unexpected(os::InstanceError{Kind::Unavailable, "single instance: denied"}), false,
       {"single instance: denied"}},
  };
  for (auto& c : cases) {
    std::vector<std::string> logged;
    EXPECT_EQ(another_instance_runs(c.acquired, [&](std::string_view l) { logged.emplace_back(l); }),
              c.runs);
    EXPECT_EQ(logged, c.logged);
  }
}

}  // namespace
}  // namespace pellux::host::startup
