/*
 * Drives a VpnSlot from the client's JSON to the replies, without a real process or network. The
 * fixture's context gives the slot a launch function that returns a FakeHelper, a fixed clock, a
 * trust switch, and a send function that collects the replies in sent_. Each successful launch
 * adds a HelperScript to helpers_, shared by the test, the fake and its reader, so arguments,
 * written lines and the stopped flag can be read even after the slot has destroyed the helper. The
 * launch copies next_response_, so a test has to set it before it sends the request.
 */
#include "vpn/vpn_slot.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/encoding.h"
#include "handshake/host_signing.h"

namespace pellux::host::vpn {
namespace {

constexpr const char* kId = "123e4567-e89b-12d3-a456-426614174000";
// Fixed, so that the offer's expiry can be compared exactly, as kNow + 120.
constexpr std::int64_t kNow = 1'800'000'000;
// Differs from kHelperPort, so that a mix-up between the port given to the helper and the one in
// the offer shows.
constexpr std::uint16_t kHostPort = 40123;
constexpr std::uint16_t kHelperPort = 51820;

std::string b64(std::size_t size, std::uint8_t fill) { return proto::base64_encode(proto::Bytes(size, fill)); }

// What the fake session peer did and will do, shared with the test after the slot owns it.
struct HelperScript {
  // A silent helper's reader blocks until another thread calls stop, so the fake touches the
  // shared fields under this lock.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> response;  // the line it answers with; nothing: it stays silent
  std::vector<std::string> lines;       // what the host wrote to it
  std::vector<std::string> args;
  bool stopped = false;
  bool write_fails = false;
};

// Plays the session peer's process. It keeps its state in the shared script and none in itself, so
// a test can still see what happened once the object is gone.
class FakeHelper final : public HelperProcess {
 public:
  explicit FakeHelper(std::shared_ptr<HelperScript> s) : s_(std::move(s)) {}
  // Destroying the helper counts as stopping it. The class is final, so the virtual call made here
  // runs the stop below.
  ~FakeHelper() override { stop(); }

  std::expected<void, std::string> write_line(std::string_view line) override {
    std::lock_guard lock(s_->mutex);
    // After a stop nothing more is recorded, so `lines` holds just what reached a running helper.
    if (s_->stopped) return std::unexpected("stdin");
    if (s_->write_fails) return std::unexpected("write: Broken pipe");
    s_->lines.emplace_back(line);
    return {};
  }
  Reader take_reader() override {
    // Captures the script by value and not `this`, so the reader stays valid if it outlives the
    // helper object.
    return [s = s_](std::size_t max) -> std::optional<std::string> {
      // The answer is due only once the host has written a line. write_line does not notify, so
      // the request has to be written first; the condition is then true at once and there is no
      // wait.
      std::unique_lock lock(s->mutex);
      // A silent helper's output ends when it is stopped, as a real pipe does.
      s->changed.wait(lock, [&] { return s->stopped || (s->response && !s->lines.empty()); });
      // A stop wins over an answer that is ready, and an answer longer than max reads like the end
      // of the output.
      if (s->stopped || s->response->size() > max) return std::nullopt;
      return s->response;
    };
  }
  void stop() override {
    std::lock_guard lock(s_->mutex);
    // An explicit call and the destructor's may both get here; the second changes nothing.
    s_->stopped = true;
    s_->changed.notify_all();
  }

 private:
  std::shared_ptr<HelperScript> s_;
};

// Builds the helper's answer. Without an endpoint it is the line of a helper that discovered none,
// which is enough when the session has a LAN address.
std::string response_line(std::string_view id, std::optional<std::string> endpoint = std::nullopt) {
  nlohmann::ordered_json j{{"requestID", id}, {"publicKey", b64(32, 0x42)}, {"port", kHelperPort}};
  if (endpoint) j["endpoint"] = *endpoint;
  j["address"] = "100.127.0.1";
  return j.dump();
}

class VpnSlotTest : public ::testing::Test {
 public:  // the table of FailuresGiveTheFailureReplyAndStopTheProcess arranges them
  // Made afresh for each test, so expected offers are computed with it and not stored as text.
  proto::crypto::Ed25519Key key_ = proto::crypto::Ed25519Key::generate();
  std::vector<std::shared_ptr<HelperScript>> helpers_;
  std::vector<std::string> sent_;
  bool trusted_ = true;
  bool helper_installed_ = true;
  // With no value, the next helper stays silent.
  std::optional<std::string> next_response_ = response_line(kId);

  // The functions set here point back into the fixture, so a slot must not outlive it; the tests
  // keep their slots as locals. Passing nullopt for lan stands for a relayed session.
  VpnContext context(std::optional<std::string> lan = "192.168.1.5") {
    VpnContext c;
    c.host_key = &key_;
    if (lan) c.lan_address = net::IpAddress::parse(*lan);
    c.host_port = kHostPort;
    c.executable_path = [] { return std::filesystem::path("/opt/pellux/pellux-host"); };
    c.launch = [this](const std::filesystem::path& program, std::span<const std::string> args)
        -> std::expected<std::unique_ptr<HelperProcess>, std::string> {
      // The helper is expected in the host program's own folder, under the platform's file name.
      EXPECT_EQ(program, std::filesystem::path("/opt/pellux") / std::string(helper_file_name()));
      // Returns before a script is added, so helpers_ counts only the helpers that really started.
      if (!helper_installed_) return std::unexpected("spawn: No such file or directory");
      auto script = std::make_shared<HelperScript>();
      script->response = next_response_;
      script->args.assign(args.begin(), args.end());
      helpers_.push_back(script);
      return std::make_unique<FakeHelper>(script);
    };
    c.unix_now = [] { return kNow; };
    // Reads trusted_ at the moment the slot asks, not when the context is built.
    c.permanently_trusted = [this] { return trusted_; };
    c.send = [this](std::string json) { sent_.push_back(std::move(json)); };
    // A silent helper's reader returns only after a stop, so the slot has to give up by itself; a
    // short wait keeps that test quick.
    c.ready_wait = std::chrono::milliseconds(200);
    return c;
  }

  static std::string request(std::string_view id = kId) {
    // The ID goes in unescaped, so it must not contain quotes or control characters.
    return R"({"action":"request","requestID":")" + std::string(id) + R"(","challenge":")" + b64(32, 7) +
           R"(","wireGuardPublicKey":")" + b64(32, 9) + R"("})";
  }
  static void send(VpnSlot& slot, const std::string& json) {
    // The view borrows the string's bytes, which stay alive until on_signal returns.
    slot.on_signal(proto::ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  }
  static std::string failure(std::string_view id = kId) {
    return R"({"action":"failed","code":"vpn_unavailable","requestID":")" + std::string(id) + R"("})";
  }
  bool stopped(std::size_t i) {
    std::lock_guard lock(helpers_.at(i)->mutex);
    return helpers_.at(i)->stopped;
  }
  // The signed offer inside an offer reply.
  static nlohmann::json offer_of(const std::string& reply) {
    // Unpacks two layers: the reply's JSON, then the Base64 text in signedOffer, which is JSON
    // again. The signature is not checked here.
    const auto j = nlohmann::json::parse(reply);
    EXPECT_EQ(j.at("action"), "offer");
    const auto text = proto::base64_decode(j.at("signedOffer").get<std::string>());
    return nlohmann::json::parse(text->begin(), text->end());
  }
};

TEST_F(VpnSlotTest, RequestStartsTheSessionPeerAndSendsASignedOffer) {
  VpnSlot slot(context());
  send(slot, request());
  // Looked at straight after send, so on_signal has to finish the whole exchange before it
  // returns.
  ASSERT_EQ(sent_.size(), 1u);
  ASSERT_EQ(helpers_.size(), 1u);
  // The host's real port goes to the helper; 47800 stays the port inside the tunnel.
  EXPECT_EQ(helpers_[0]->args, (std::vector<std::string>{"-port", "40123"}));
  EXPECT_EQ(helpers_[0]->lines.at(0), R"({"peerPublicKey":")" + b64(32, 9) + R"(","requestID":")" + kId + R"("})");
  const auto offer = offer_of(sent_[0]);
  // A client on the same network gets the host's LAN address and the helper's UDP port.
  EXPECT_EQ(offer.at("endpointAddress"), "192.168.1.5");
  EXPECT_EQ(offer.at("endpointPort"), kHelperPort);
  EXPECT_EQ(offer.at("tunnelAddress"), "100.127.0.1");
  EXPECT_EQ(offer.at("binding").at("expiresAt"), kNow + 120);
  EXPECT_EQ(offer.at("binding").at("wireGuardPublicKey"), b64(32, 0x42));
  // The request's ID came in lower case, but the offer binds its upper-case form.
  EXPECT_EQ(offer.at("binding").at("session"), "123E4567-E89B-12D3-A456-426614174000");
  // Exactly what the signing function gives for these inputs.
  const auto expected = proto::sign_vpn_offer(key_, kId, proto::Bytes(32, 7), proto::Bytes(32, 0x42), "192.168.1.5",
                                              kHelperPort, kNow, kNow + 120);
  ASSERT_TRUE(expected);
  // Ed25519 gives the same signature for the same key and message, so even the signature can be
  // compared. Parsing both sides first makes the order of members irrelevant.
  EXPECT_EQ(offer.dump(), nlohmann::json::parse(*expected).dump());
  EXPECT_TRUE(slot.occupied());
  EXPECT_FALSE(stopped(0));
}

// The stun_server setting, when set, goes to the session peer after the port.
TEST_F(VpnSlotTest, TheStunSettingFollowsThePort) {
  VpnContext c = context();
  c.stun_server = "stun.example.net:3479";
  VpnSlot slot(std::move(c));
  send(slot, request());
  ASSERT_EQ(helpers_.size(), 1u);
  // The port is an argument of its own after -port, while the server is joined to its option in a
  // single argument.
  EXPECT_EQ(helpers_[0]->args, (std::vector<std::string>{"-port", "40123", "-stun=stun.example.net:3479"}));
}

TEST_F(VpnSlotTest, DiscoveredEndpointOnlyWithoutLanAddress) {
  // Both slots get this same answer, so the different endpoints in their offers come from the LAN
  // address alone.
  next_response_ = response_line(kId, "198.51.100.20:61000");
  VpnSlot relayed(context(std::nullopt));
  send(relayed, request());
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(offer_of(sent_[0]).at("endpointAddress"), "198.51.100.20");
  EXPECT_EQ(offer_of(sent_[0]).at("endpointPort"), 61000);

  sent_.clear();
  VpnSlot lan(context("192.168.1.5"));
  send(lan, request());
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(offer_of(sent_[0]).at("endpointAddress"), "192.168.1.5");
}

TEST_F(VpnSlotTest, FailuresGiveTheFailureReplyAndStopTheProcess) {
  struct Case {
    const char* name;
    std::function<void(VpnSlotTest&)> arrange;
    std::optional<std::string> lan;
    bool launched;
  };
  // launched separates the case where the launch itself fails from those where a helper runs and
  // must be stopped again. The last two rows have no LAN address and depend on the helper's
  // endpoint: one answer has none, the other an unusable one.
  const Case cases[] = {
      {"helper missing", [](VpnSlotTest& t) { t.helper_installed_ = false; }, "192.168.1.5", false},
      {"silent helper", [](VpnSlotTest& t) { t.next_response_.reset(); }, "192.168.1.5", true},
      {"another request ID", [](VpnSlotTest& t) { t.next_response_ = response_line("123e4567-e89b-12d3-a456-426614174999"); },
       "192.168.1.5", true},
      {"failure line", [](VpnSlotTest& t) { t.next_response_ = "Ambrine session startup or transport failed"; },
       "192.168.1.5", true},
      {"line too long", [](VpnSlotTest& t) { t.next_response_ = std::string(4098, 'x'); }, "192.168.1.5", true},
      {"relayed without discovery", [](VpnSlotTest&) {}, std::nullopt, true},
      {"relayed, bad endpoint", [](VpnSlotTest& t) { t.next_response_ = response_line(kId, "0.0.0.0:4000"); },
       std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the row before changed; it has to come before arrange, which would otherwise be
    // overwritten.
    helpers_.clear();
    sent_.clear();
    helper_installed_ = true;
    next_response_ = response_line(kId);
    c.arrange(*this);
    VpnSlot slot(context(c.lan));
    send(slot, request());
    // There is exactly one reply, and its text is the same for each cause, so the client does not
    // learn which step failed.
    EXPECT_EQ(sent_, std::vector<std::string>{failure()});
    EXPECT_FALSE(slot.occupied());
    ASSERT_EQ(helpers_.size(), c.launched ? 1u : 0u);
    if (c.launched) {
      // The slot is still alive here, so the stop comes from the handling of the failure and not
      // from its destructor.
      EXPECT_TRUE(stopped(0));
    }
  }
}

TEST_F(VpnSlotTest, InvalidRequestsFailWithoutStartingAnything) {
  VpnSlot slot(context());
  // IDs of 35 and 37 characters are refused, yet the failure reply repeats each one as it came.
  for (const std::string& id : {std::string(kId).substr(1), std::string(kId) + "0"}) {
    send(slot, request(id));
  }
  send(slot, R"({"action":"request","requestID":")" + std::string(kId) + R"(","challenge":"x"})");
  EXPECT_EQ(sent_, (std::vector<std::string>{failure(std::string(kId).substr(1)), failure(std::string(kId) + "0"), failure()}));
  EXPECT_TRUE(helpers_.empty());
}

TEST_F(VpnSlotTest, SecondRequestFailsAndTheTunnelStays) {
  VpnSlot slot(context());
  send(slot, request());
  send(slot, request("123e4567-e89b-12d3-a456-426614174001"));
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1], failure("123e4567-e89b-12d3-a456-426614174001"));
  EXPECT_EQ(helpers_.size(), 1u);
  EXPECT_FALSE(stopped(0));
  // A session peer that ended by itself keeps the slot as well.
  helpers_[0]->stopped = true;
  // Asking again with the tunnel's own ID is refused too; it does not start a new helper.
  send(slot, request());
  EXPECT_EQ(sent_.back(), failure());
  EXPECT_EQ(helpers_.size(), 1u);
}

TEST_F(VpnSlotTest, NoLongerPermanentlyTrustedGetsNothing) {
  // Trust is gone before the request arrives, and still one helper is started and then stopped:
  // the slot's refusal comes after the launch. The client receives neither an offer nor a failure
  // reply.
  trusted_ = false;
  VpnSlot slot(context());
  send(slot, request());
  EXPECT_TRUE(sent_.empty());
  ASSERT_EQ(helpers_.size(), 1u);
  EXPECT_TRUE(stopped(0));
  EXPECT_FALSE(slot.occupied());
}

TEST_F(VpnSlotTest, CandidatesReachTheRunningPeer) {
  VpnSlot slot(context());
  send(slot, R"({"action":"candidate","requestID":")" + std::string(kId) + R"(","endpointAddress":"203.0.113.9","endpointPort":4000})");
  EXPECT_TRUE(helpers_.empty());  // nothing running: dropped
  send(slot, request());
  // Two of the next four candidates get through: this one, whose ID differs only in letter case,
  // and the private endpoint. Another request's ID and a missing port leave no line behind.
  send(slot, R"({"action":"candidate","requestID":"123E4567-E89B-12D3-A456-426614174000","endpointAddress":"2001:db8::9","endpointPort":4000})");
  send(slot, R"({"action":"candidate","requestID":"123e4567-e89b-12d3-a456-426614174001","endpointAddress":"203.0.113.9","endpointPort":4000})");
  send(slot, R"({"action":"candidate","requestID":")" + std::string(kId) + R"(","endpointAddress":"203.0.113.9"})");
  // A private endpoint is passed on: the session peer refuses it and ends its run.
  send(slot, R"({"action":"candidate","requestID":")" + std::string(kId) + R"(","endpointAddress":"10.0.0.5","endpointPort":51820})");
  // The first line is the request and is compared with itself below, so only the candidates after
  // it are really checked.
  ASSERT_EQ(helpers_.size(), 1u);
  // The candidate in upper case goes on under the running ID, which the peer compares byte
  // for byte.
  EXPECT_EQ(helpers_[0]->lines, (std::vector<std::string>{
                                    helpers_[0]->lines.at(0),
                                    R"({"endpoint":"[2001:db8::9]:4000","requestID":")" + std::string(kId) + R"("})",
                                    R"({"endpoint":"10.0.0.5:51820","requestID":")" + std::string(kId) + R"("})"}));
}

TEST_F(VpnSlotTest, StopInAnyLetterCaseEndsTheTunnel) {
  VpnSlot slot(context());
  send(slot, request());
  // Neither of these two may end the tunnel: the first names another request, and the action has
  // to match exactly, although the ID may differ in letter case.
  send(slot, R"({"action":"stop","requestID":"123e4567-e89b-12d3-a456-426614174001"})");
  send(slot, R"({"action":"STOP","requestID":")" + std::string(kId) + R"("})");  // not the action
  EXPECT_FALSE(stopped(0));
  send(slot, R"({"action":"stop","requestID":"123E4567-E89B-12D3-A456-426614174000"})");
  EXPECT_TRUE(stopped(0));
  EXPECT_FALSE(slot.occupied());
  // The slot is free again.
  send(slot, request());
  EXPECT_EQ(helpers_.size(), 2u);
  // Two offers and nothing else: the stops, whether obeyed or ignored, were not answered.
  EXPECT_EQ(sent_.size(), 2u);
}

TEST_F(VpnSlotTest, TheSessionsEndStopsTheSessionPeer) {
  {
    // The inner block ends the slot's life, while helpers_ keeps the script, so the flag can still
    // be read afterwards.
    VpnSlot slot(context());
    send(slot, request());
    EXPECT_FALSE(stopped(0));
  }
  EXPECT_TRUE(stopped(0));
}

TEST_F(VpnSlotTest, UnknownActionsAndGarbageAreDropped) {
  VpnSlot slot(context());
  // An offer is a message the host sends, not one it accepts, and "Request" fails on its capital
  // letter. None of the three inputs gets even a failure reply.
  send(slot, R"({"action":"offer","requestID":"x"})");
  send(slot, R"({"action":"Request","requestID":"x"})");
  send(slot, "not json");
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(helpers_.empty());
}

}  // namespace
}  // namespace pellux::host::vpn
