// The fixture of the engine tests: a pellux-test-host of the test's own (the real session
// engine on the fake platform, test_host/), devices with fresh keys, client connections
// through the client library, and runs of the real pellux-client program.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../child_process.h"
#include "../test_host_process.h"
#include "common/encoding.h"
#include "connection.h"
#include "key_store.h"
#include "msg/codec.h"
#include "platform.h"

namespace pellux::e2e {

inline const std::string kTestHostProgram = PELLUX_TEST_HOST_BINARY;
inline const std::string kClientProgram = PELLUX_CLIENT_BINARY;

using namespace std::chrono_literals;

struct Device {
  std::filesystem::path config;  // its pellux-client config folder, holding device.key
  proto::crypto::Ed25519Key key;
  std::string id;  // the client ID a host sees: 64 lower-case hex digits
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = client::TempDir::create("engine-e2e");
    ASSERT_TRUE(made.has_value()) << made.error();
    temp_.emplace(std::move(*made));
  }

  const std::filesystem::path& temp() const { return temp_->path(); }

  // Starts this test's host; fails the test when it does not come up.
  TestHostProcess& start_host(const std::vector<std::string>& args = {}) {
    auto started = TestHostProcess::start(kTestHostProgram, temp() / "host", args);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    if (started) host_ = std::move(*started);
    return *host_;
  }
  TestHostProcess& host() { return *host_; }

  // A device with a key of its own, kept where pellux-client --config finds it.
  Device new_device(const std::string& name) {
    const auto config = temp() / ("device-" + name);
    auto key = client::load_or_create_device_key(config);
    EXPECT_TRUE(key.has_value()) << (key ? "" : key.error());
    std::string id = proto::hex_lower(key->key.public_key());
    return Device{config, std::move(key->key), std::move(id)};
  }
  // A device the host already knows, permanently or for `seconds`.
  Device paired_device(const std::string& name, std::optional<int> seconds = std::nullopt) {
    Device d = new_device(name);
    const std::string grant = seconds ? fmt::format(":{}", *seconds) : "";
    EXPECT_EQ(host().ask("pair " + d.id + grant), "ok");
    return d;
  }

  std::unique_ptr<client::Connection> connect(const Device& d) {
    auto c = client::connect(client::Endpoint{"127.0.0.1", host().port()}, d.key);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
    return c ? std::move(*c) : nullptr;
  }
  static proto::HostHello hello(client::Connection& c, const std::string& name = "e2e phone") {
    auto h = c.hello(proto::ClientHello{.device_name = name, .model = "e2e", .protocol_version = 2});
    EXPECT_TRUE(h.has_value()) << (h ? "" : h.error());
    return h ? *h : proto::HostHello{};
  }

  // True once the host has closed the connection; false when it stays open for the guard.
  static bool closed_by_host(client::Connection& c) {
    for (;;) {
      auto m = c.poll(10s);
      if (!m) return m.error() == "host closed the connection";
      if (!*m) return false;
    }
  }

  // Runs pellux-client with the device's config folder, in a home of the test's own.
  ChildResult run_client(const Device& d, std::vector<std::string> args) {
    args.push_back("--config");
    args.push_back(d.config.string());
    const auto home = temp() / "home";
    std::filesystem::create_directories(home);
    return run_child(kClientProgram, args,
                     environment_with({{"HOME", home.string()},
                                       {"PELLUX_CLIENT_HOME", std::nullopt},
                                       {"XDG_CONFIG_HOME", std::nullopt}}));
  }

  // Asks `command` until its answer satisfies `done`, a bounded number of times: for effects
  // that follow a connection's end on the host's own threads. Nothing is timed.
  template <class Done>
  bool eventually(const std::string& command, Done done) {
    for (int i = 0; i < 500; ++i) {
      if (done(host().ask(command))) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::optional<client::TempDir> temp_;
  std::unique_ptr<TestHostProcess> host_;
};

inline std::vector<std::string> lines_of(const std::string& text) {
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

inline bool has_line(const std::string& text, const std::string& line) {
  const auto lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace pellux::e2e
