#include "relay_server.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>

#include "relay_lines.h"
#include "relay_test_peers.h"

namespace pellux::relay {
namespace {

using namespace testing;

// Several relays of one test share one registry, as they would share Redis.
class SharedRegistry final : public Registry {
 public:
  explicit SharedRegistry(std::shared_ptr<MemoryRegistry> inner) : inner_(std::move(inner)) {}
  std::expected<void, ClaimError> claim(const std::string& h, const std::string& k, const std::string& r) override {
    return inner_->claim(h, k, r);
  }
  void release(const std::string& h, const std::string& r) override { inner_->release(h, r); }
  std::expected<std::optional<std::string>, ClaimError> lookup(const std::string& h) override {
    return inner_->lookup(h);
  }
  void renew(const std::vector<Held>& held, const std::string& r) override { inner_->renew(held, r); }
  std::string state() override { return inner_->state(); }

 private:
  std::shared_ptr<MemoryRegistry> inner_;
};

RelayConfig test_config() {
  RelayConfig c;
  c.listen_address = "127.0.0.1";
  c.listen_port = 0;
  c.log = [](std::string_view) {};
  return c;
}

std::unique_ptr<RelayServer> start_relay(RelayConfig config = test_config(),
                                         std::shared_ptr<MemoryRegistry> shared = nullptr) {
  std::unique_ptr<Registry> registry;
  if (shared) {
    registry = std::make_unique<SharedRegistry>(std::move(shared));
  } else {
    registry = std::make_unique<MemoryRegistry>();
  }
  auto server = RelayServer::start(std::move(config), std::move(registry));
  EXPECT_TRUE(server.has_value()) << (server ? "" : server.error());
  return server ? std::move(*server) : nullptr;
}

TEST(RelayServer, RegistersAHostWithAFreshNonceForEveryChallenge) {
  auto relay = start_relay();
  const auto key = key_of(1);
  HostSide first = register_host(relay->port(), key);
  EXPECT_EQ(first.registered, R"({"type":"registered","verified":true})");
  HostSide second = register_host(relay->port(), key);  // the same host, reconnected
  EXPECT_EQ(second.registered, R"({"type":"registered","verified":true})");
  EXPECT_EQ(proto::base64_decode(json_member(first.challenge, "nonce"))->size(), kNonceSize);
  EXPECT_NE(json_member(first.challenge, "nonce"), json_member(second.challenge, "nonce"));
  // The newer registration takes the place of the older one.
  EXPECT_EQ(json_member(get_line(first.control), "error"), "replaced");
  EXPECT_EQ(relay->status().hosts, 1u);
}

TEST(RelayServer, RefusesAnotherHostsIdAWrongSignatureAndAReplayedProof) {
  auto relay = start_relay();
  const auto key = key_of(1);
  const auto other = key_of(2);

  // Another host's ID with one's own key: refused before any challenge.
  proto::Socket s = dial(relay->port());
  put(s, registration(other, host_id_of(key)));
  EXPECT_EQ(get_line(s), R"({"error":"id_mismatch","ok":false,"type":"error"})");
  EXPECT_EQ(get_line(s), "<eof>");

  // Another host's ID and key, without its secret: the signature does not verify.
  s = dial(relay->port());
  put(s, registration(key, host_id_of(key)));
  const std::string challenge = get_line(s);
  put(s, proof_for(other, challenge));
  EXPECT_EQ(json_member(get_line(s), "error"), "bad_proof");

  // A proof seen on the wire, replayed on a new connection: the nonce is another one.
  HostSide real = register_host(relay->port(), key);
  const std::string seen = proof_for(key, real.challenge);
  s = dial(relay->port());
  put(s, registration(key, host_id_of(key)));
  (void)get_line(s);
  put(s, seen);
  EXPECT_EQ(json_member(get_line(s), "error"), "bad_proof");

  // A second proof on a registered connection is not expected.
  put(real.control, seen);
  EXPECT_EQ(json_member(get_line(real.control), "error"), "unexpected");
}

TEST(RelayServer, PairsAClientWithTheHostsDataConnectionAndCopiesBothWays) {
  auto relay = start_relay();
  const auto key = key_of(3);
  HostSide host = register_host(relay->port(), key);

  proto::Socket client = dial(relay->port());
  // The client may send its first bytes at once; they wait for the host.
  put(client, client_line(host_id_of(key)) + "early");
  const std::string incoming = get_line(host.control);
  EXPECT_EQ(json_member(incoming, "type"), "incoming");
  const std::string session = json_member(incoming, "session");
  EXPECT_EQ(session.size(), 32u);

  proto::Socket data = dial(relay->port());
  put(data, data_line(session));
  EXPECT_EQ(get_line(data), R"({"ok":true})");
  EXPECT_EQ(get_line(client), R"({"ok":true})");
  EXPECT_EQ(get_bytes(data, 5), "early");

  // A megabyte each way, at once: the copy must not deadlock on full buffers.
  const std::string up(1 << 20, 'u');
  const std::string down(1 << 20, 'd');
  std::thread writer([&] { put(client, up); });
  put(data, down);
  EXPECT_EQ(get_bytes(data, up.size()), up);
  EXPECT_EQ(get_bytes(client, down.size()), down);
  writer.join();
  EXPECT_EQ(relay->status().sessions, 1u);

  // The host ends the session: the client sees the end.
  data.shutdown_both();
  data.close();
  EXPECT_EQ(get_line(client), "<eof>");
  // The control connection is untouched by it.
  put(host.control, R"({"type":"pong"})" "\n");
  proto::Socket second = dial(relay->port());
  put(second, client_line(host_id_of(key)));
  EXPECT_EQ(json_member(get_line(host.control), "type"), "incoming");
}

// The host answers "registered" at once with a line that ends the connection: the relay's
// error line must wait for the write in flight, not race it. Many times, so that the end
// meets that write while it is still in flight in some of them.
TEST(RelayServer, AnEndWhileALineIsBeingWrittenSendsBothLinesInOrder) {
  auto relay = start_relay();
  const auto key = key_of(7);
  for (int i = 0; i < 100; ++i) {
    proto::Socket s = dial(relay->port());
    put(s, registration(key, host_id_of(key)));
    const std::string challenge = get_line(s);
    const std::string proof = proof_for(key, challenge);
    put(s, proof + proof);  // the second proof arrives while "registered" is on its way
    ASSERT_EQ(get_line(s), R"({"type":"registered","verified":true})") << i;
    ASSERT_EQ(json_member(get_line(s), "error"), "unexpected") << i;
    ASSERT_EQ(get_line(s), "<eof>") << i;
  }
}

// Bytes that differ from their neighbours, so that a chunk lost, doubled or reordered shows.
std::string counted_bytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

TEST(RelayServer, CopiesEveryByteInOrderAndCarriesAHalfCloseOnEveryCopyPath) {
  for (const bool kernel_pipes : {true, false}) {
    SCOPED_TRACE(kernel_pipes ? "kernel pipes" : "user-space buffer");
    RelayConfig config = test_config();
    config.kernel_pipes = kernel_pipes;
    auto relay = start_relay(config);
    const auto key = key_of(6);
    HostSide host = register_host(relay->port(), key);
    proto::Socket client = dial(relay->port());
    put(client, client_line(host_id_of(key)));
    const std::string session = json_member(get_line(host.control), "session");
    proto::Socket data = dial(relay->port());
    put(data, data_line(session));
    ASSERT_EQ(get_line(data), R"({"ok":true})");
    ASSERT_EQ(get_line(client), R"({"ok":true})");

    // Several pipes' worth each way at once.
    const std::string up = counted_bytes(3 << 20, 1);
    const std::string down = counted_bytes(3 << 20, 2);
    std::string got_up;
    std::thread writer([&] { put(client, up); });
    std::thread reader([&] { got_up = get_bytes(data, up.size()); });
    put(data, down);
    const std::string got_down = get_bytes(client, down.size());
    writer.join();
    reader.join();
    EXPECT_TRUE(got_up == up) << "client → host differs";
    EXPECT_TRUE(got_down == down) << "host → client differs";

    // The client has said everything: the host sees the end, and its answer still arrives.
    ::shutdown(static_cast<int>(client.native()), SHUT_WR);
    EXPECT_EQ(get_line(data), "<eof>");
    put(data, "the answer\n");
    EXPECT_EQ(get_line(client), "the answer");
    data.shutdown_both();
    EXPECT_EQ(get_line(client), "<eof>");
    EXPECT_EQ(relay->status().copied, up.size() + down.size() + std::string("the answer\n").size());
  }
}

TEST(RelayServer, RefusesWhatItCannotServe) {
  RelayConfig config = test_config();
  config.pair_timeout = 200ms;
  config.first_line_timeout = 300ms;
  auto relay = start_relay(config);
  const auto key = key_of(4);
  HostSide host = register_host(relay->port(), key);

  struct Case {
    std::string name;
    std::string send;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a host nobody registered", client_line(host_id_of(key_of(5))), "host_offline"},
      {"a session nobody announced", data_line("00112233445566778899aabbccddeeff"), "unknown_session"},
      {"a megabyte line", std::string(1 << 20, 'x'), "line_too_long"},
      {"garbage", "GET / HTTP/1.1\r\n\r\n", "bad_request"},
      {"nothing at all", "", "timeout"},
  };
  for (const Case& c : cases) {
    proto::Socket s = dial(relay->port());
    put(s, c.send);
    EXPECT_EQ(json_member(get_line(s), "error"), c.error) << c.name;
  }

  // A host that never opens the data connection: the client is told so.
  proto::Socket client = dial(relay->port());
  put(client, client_line(host_id_of(key)));
  const std::string incoming = get_line(host.control);
  EXPECT_EQ(json_member(get_line(client), "error"), "host_timeout");
  // The late data connection finds nothing.
  proto::Socket late = dial(relay->port());
  put(late, data_line(json_member(incoming, "session")));
  EXPECT_EQ(json_member(get_line(late), "error"), "unknown_session");
  // None of it disturbed the host.
  EXPECT_EQ(relay->status().hosts, 1u);
}

TEST(RelayServer, LimitsPerAddressAndPerHost) {
  RelayConfig config = test_config();
  config.max_per_address = 3;
  config.max_pending_per_host = 1;
  auto relay = start_relay(config);
  const auto key = key_of(6);
  HostSide host = register_host(relay->port(), key);  // one
  proto::Socket waiting = dial(relay->port());          // two
  put(waiting, client_line(host_id_of(key)));
  (void)get_line(host.control);
  proto::Socket second = dial(relay->port());  // three: a second waiting client is one too many
  put(second, client_line(host_id_of(key)));
  EXPECT_EQ(json_member(get_line(second), "error"), "busy");
  second.close();
  // The refused one is counted out (once the relay has closed its side); two more fill the
  // address again.
  for (int i = 0; i < 200 && relay->status().connections != 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(relay->status().connections, 2u);
  proto::Socket third = dial(relay->port());
  proto::Socket fourth = dial(relay->port());
  EXPECT_EQ(json_member(get_line(fourth), "error"), "busy");
}

TEST(RelayServer, PingsTheHostAndDropsOneThatFellSilent) {
  RelayConfig config = test_config();
  config.ping_interval = 100ms;
  config.host_silence = 350ms;
  auto relay = start_relay(config);
  const auto key = key_of(7);
  HostSide host = register_host(relay->port(), key);
  EXPECT_EQ(get_line(host.control), R"({"type":"ping"})");
  put(host.control, R"({"type":"pong"})" "\n");
  // Silent from here on: a few more pings, then the end.
  std::string line;
  for (int i = 0; i < 10; ++i) {
    line = get_line(host.control);
    if (line != R"({"type":"ping"})") break;
  }
  EXPECT_EQ(json_member(line, "error"), "timeout");
  EXPECT_EQ(get_line(host.control), "<eof>");
}

TEST(RelayServer, SendsAClientToTheRelayThatHoldsTheHost) {
  auto shared = std::make_shared<MemoryRegistry>();
  auto a = start_relay(test_config(), shared);
  auto b = start_relay(test_config(), shared);
  const auto key = key_of(8);
  HostSide host = register_host(a->port(), key);
  proto::Socket client = dial(b->port());
  put(client, client_line(host_id_of(key)));
  const std::string reply = get_line(client);
  EXPECT_EQ(json_member(reply, "error"), "redirect");
  EXPECT_EQ(json_member(reply, "relay"), a->advertise());

  // The registry pins the first key: a second key with a colliding ID could not take over,
  // and a host that left is no longer sent to.
  host.control.close();
  std::this_thread::sleep_for(200ms);
  client = dial(b->port());
  put(client, client_line(host_id_of(key)));
  EXPECT_EQ(json_member(get_line(client), "error"), "host_offline");
}

TEST(RelayServer, StatusOnlyForLoopback) {
  auto relay = start_relay();
  HostSide host = register_host(relay->port(), key_of(9));
  proto::Socket s = dial(relay->port());
  put(s, R"({"role":"status"})" "\n");
  const std::string status = get_line(s);
  EXPECT_EQ(json_member(status, "hosts"), "1");
  EXPECT_EQ(json_member(status, "registry"), "memory");
}

TEST(MemoryRegistry, PinsTheFirstKeyAndReleasesOnlyForItsHolder) {
  MemoryRegistry r;
  ASSERT_TRUE(r.claim("1111 2222 3333", "key-a", "relay-1").has_value());
  EXPECT_EQ(r.claim("1111 2222 3333", "key-b", "relay-2").error(), ClaimError::IdTaken);
  ASSERT_TRUE(r.claim("1111 2222 3333", "key-a", "relay-2").has_value());  // the host moved
  r.release("1111 2222 3333", "relay-1");                                    // the old relay's late release
  EXPECT_EQ(r.lookup("1111 2222 3333").value(), std::optional<std::string>("relay-2"));
  r.release("1111 2222 3333", "relay-2");
  EXPECT_EQ(r.lookup("1111 2222 3333").value(), std::nullopt);
}

}  // namespace
}  // namespace pellux::relay
