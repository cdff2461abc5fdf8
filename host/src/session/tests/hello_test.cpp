/*
 * Checks what the host tells a client in its hello reply and how the session's authorization
 * follows from the trusted list. The capability and folder checks call their functions directly;
 * the others start a LoopHarness with chosen settings, connect with one shared device key and
 * compare the parsed reply. The replaceable functions in the host state are set before connecting,
 * so that the session sees them from its first message.
 */
#include "session/hello.h"

#include <gtest/gtest.h>

#include <fstream>

#include "session/tests/session_loop_harness.h"

namespace pellux::host::session {
namespace {

using namespace testing;
using Caps = std::vector<std::string>;

const Caps kBase{"hevc", "h264", "audio", "clipboard", "multiDisplay", "cursor", "wake", "ai"};

// Takes the first list by value, so appending leaves kBase unchanged for the other rows. The order
// matters, since the lists are compared element by element.
Caps plus(Caps caps, const Caps& more) {
  caps.insert(caps.end(), more.begin(), more.end());
  return caps;
}

TEST(HostCapabilities, ByTimeLimitAndDirectPeer) {
  const Caps ambrine{"ambrine-ice-v1", "ambrine-ice-session-v1", "ambrine-ice-race-v1"};
  struct Case {
    bool time_limited;
    bool direct_peer;
    Caps caps;
  };
  const Case cases[] = {
      {false, false, plus(kBase, {"fitResolution"})},
      {false, true, plus(plus(kBase, {"fitResolution"}), ambrine)},
      {true, false, kBase},
      {true, true, kBase},  // remote help never gets resolution fitting or direct connections
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_capabilities(c.time_limited, c.direct_peer), c.caps) << c.time_limited << c.direct_peer;
  }
}

TEST(DirectPeerInFolder, LooksForTheProgramOfThisOs) {
  store::testing::TempFolder folder;
  EXPECT_FALSE(direct_peer_in_folder(folder.path()));
  // An empty path must give false and not search somewhere else.
  EXPECT_FALSE(direct_peer_in_folder({}));
  std::ofstream(folder.path() / direct_peer_file_name()) << "x";
  EXPECT_TRUE(direct_peer_in_folder(folder.path()));
}

// Created once and shared by the tests, so that device_id matches the key the client connects
// with. Trust is looked up by that id, and a new key per call would never be found.
const proto::crypto::Ed25519Key& device() {
  static const auto key = proto::crypto::Ed25519Key::generate();
  return key;
}
std::string device_id() { return proto::hex_lower(device().public_key()); }

TEST(Hello, UnknownClientGetsNoListsAndNoAddresses) {
  LoopHarness host;
  host.state().direct_peer_present = [] { return true; };
  Client c = host.connect(device());
  proto::HostHello expected;
  expected.name = "Desk";
  expected.host_id = "1111 2222 3333";
  expected.os = "TestOS";
  expected.authorized = false;
  expected.protocol_version = 2;
  EXPECT_EQ(c.hello(), expected);  // displays and capabilities empty, addresses absent
  EXPECT_TRUE(host.platform().notifications().empty());
  EXPECT_FALSE(host.state().sessions.is_authorized(1));
}

TEST(Hello, TrustedClientIsAuthorizedWithEverything) {
  LogCapture log;
  LoopHarness host(with_trusted({permanent(device_id())}));
  host.state().direct_peer_present = [] { return true; };
  host.state().external_endpoint = [] { return std::optional<std::string>("203.0.113.7:47800"); };
  Client c = host.connect(device());
  const proto::HostHello h = c.hello();
  EXPECT_TRUE(h.authorized);
  EXPECT_EQ(h.displays, host.platform().list_displays());
  // The 8 base capabilities, fitResolution and the 3 for direct connections, as the device is
  // permanent and the direct peer is reported present.
  EXPECT_EQ(h.capabilities.size(), 12u);
  ASSERT_TRUE(h.addresses.has_value());
  ASSERT_FALSE(h.addresses->empty());
  // The external endpoint comes after the local addresses.
  EXPECT_EQ(h.addresses->back(), "203.0.113.7:47800");
  EXPECT_EQ(h.mac_addresses, std::optional<std::vector<std::string>>({"0a:1b:2c:3d:4e:5f"}));
  EXPECT_TRUE(host.state().sessions.is_authorized(1));
  EXPECT_EQ(host.platform().notifications(),
            std::vector<std::string>{tr_english("“{}” connected to this computer", {"Phone"})});
  EXPECT_TRUE(log.contains("hello from Phone (iPhone), trusted=true"));
}

TEST(Hello, TimeLimitedClientLacksFitResolutionAndDirectConnections) {
  LoopHarness host(with_trusted({grant(device_id(), kNow + 300)}));
  // Present on purpose: the capabilities must be missing because of the time limit, not for want
  // of the program.
  host.state().direct_peer_present = [] { return true; };
  Client c = host.connect(device());
  const proto::HostHello h = c.hello();
  EXPECT_TRUE(h.authorized);
  EXPECT_EQ(h.capabilities, kBase);
}

TEST(Hello, ExpiredGrantIsNotAuthorized) {
  // The expiry equals the current time, so a grant has already ended in the second it names.
  LoopHarness host(with_trusted({grant(device_id(), kNow)}));
  Client c = host.connect(device());
  EXPECT_FALSE(c.hello().authorized);
}

TEST(Hello, ClientTextsCannotForgeLogLines) {
  LogCapture log;
  LoopHarness host;
  Client c = host.connect(device());
  // In this raw string \n is a JSON escape, so the line break only appears once the host has
  // parsed the text. The device name is cleaned, which turns the break into a space, while the
  // model keeps it as a visible \x0a.
  c.hello(R"({"deviceName":"Pad\nforged","model":"X\n[1.000] forged","protocolVersion":2})");
  EXPECT_TRUE(log.contains("hello from Pad forged (X\\x0a[1.000] forged), trusted=false"));
  EXPECT_FALSE(log.contains("\n[1.000] forged"));
}

// The unparsable hello is tried in both states. Before a valid one the trusted device stays
// unauthorized, and after it the authorization is not lost.
TEST(Hello, ThatDoesNotParseIsAnsweredWithTheStateUnchanged) {
  LoopHarness host(with_trusted({permanent(device_id())}));
  Client c = host.connect(device());
  EXPECT_FALSE(c.hello("not json").authorized);
  EXPECT_TRUE(c.hello().authorized);
  EXPECT_TRUE(c.hello("[").authorized);
}

}  // namespace
}  // namespace pellux::host::session
