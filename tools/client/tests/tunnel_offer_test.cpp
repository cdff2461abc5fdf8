#include "tunnel_offer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "handshake/host_signing.h"

namespace pellux::client {
namespace {

constexpr const char* kId = "123e4567-e89b-12d3-a456-426614174000";
constexpr std::int64_t kNow = 1'800'000'000;

class TunnelOfferTest : public ::testing::Test {
 protected:
  proto::crypto::Ed25519Key host_ = proto::crypto::Ed25519Key::generate();
  proto::Bytes challenge_ = proto::Bytes(32, 7);
  proto::Bytes wg_key_ = proto::Bytes(32, 0x42);

  std::string offer(std::string_view id = kId, std::string_view address = "192.168.1.5") {
    auto signed_offer = proto::sign_vpn_offer(host_, id, challenge_, wg_key_, address, 51820, kNow, kNow + 120);
    EXPECT_TRUE(signed_offer);
    return signed_offer.value_or("");
  }
  static std::string error_of(const std::expected<VpnOffer, std::string>& r) { return r ? "" : r.error(); }
};

TEST_F(TunnelOfferTest, AGenuineOfferGivesThePeersValues) {
  for (const char* address : {"192.168.1.5", "2001:db8::9"}) {
    const auto got = verify_vpn_offer(host_.public_key(), offer(kId, address), kId, challenge_, kNow);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->endpoint_address, address);
    EXPECT_EQ(got->endpoint_port, 51820);
    EXPECT_EQ(got->tunnel_address, "100.127.0.1");
    EXPECT_EQ(got->expires_at, kNow + 120);
    EXPECT_EQ(got->wireguard_key, "QkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkI=");
  }
  // A request ID the client wrote in upper case is signed in lower case and still matches.
  const std::string upper = "123E4567-E89B-12D3-A456-426614174000";
  EXPECT_TRUE(verify_vpn_offer(host_.public_key(), offer(upper), upper, challenge_, kNow));
}

TEST_F(TunnelOfferTest, RefusesWhatTheHostDidNotSignForThisRequest) {
  const auto other_host = proto::crypto::Ed25519Key::generate();
  const std::string genuine = offer();
  const auto tampered = [&](const std::function<void(nlohmann::json&)>& change) {
    nlohmann::json j = nlohmann::json::parse(genuine);
    change(j);
    return j.dump();
  };
  const proto::Bytes other_challenge(32, 8);
  struct Case {
    const char* name;
    std::string text;
    const proto::crypto::PublicKey* key;
    std::string id;
    const proto::Bytes* challenge;
    std::int64_t now;
    std::string error;
  };
  const std::string sig = "the tunnel offer's signature is not the host's";
  const Case cases[] = {
      {"another host's key", genuine, &other_host.public_key(), kId, &challenge_, kNow, sig},
      {"endpoint moved", tampered([](auto& j) { j["endpointAddress"] = "203.0.113.66"; }), &host_.public_key(), kId,
       &challenge_, kNow, sig},
      {"port moved", tampered([](auto& j) { j["endpointPort"] = 51821; }), &host_.public_key(), kId, &challenge_, kNow,
       sig},
      {"key swapped", tampered([](auto& j) { j["binding"]["wireGuardPublicKey"] = "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE="; }),
       &host_.public_key(), kId, &challenge_, kNow, sig},
      {"expiry stretched", tampered([](auto& j) { j["binding"]["expiresAt"] = kNow + 3600; }), &host_.public_key(),
       kId, &challenge_, kNow, sig},
      {"another request", genuine, &host_.public_key(), "123e4567-e89b-12d3-a456-426614174001", &challenge_, kNow,
       "the tunnel offer is for another request"},
      {"another challenge", genuine, &host_.public_key(), kId, &other_challenge, kNow,
       "the tunnel offer is for another request"},
      {"expired", genuine, &host_.public_key(), kId, &challenge_, kNow + 120, "the tunnel offer has expired"},
      {"not JSON", "offer", &host_.public_key(), kId, &challenge_, kNow, "the tunnel offer is not readable"},
      {"no binding", tampered([](auto& j) { j.erase("binding"); }), &host_.public_key(), kId, &challenge_, kNow,
       "the tunnel offer is not readable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(verify_vpn_offer(*c.key, c.text, c.id, *c.challenge, c.now)), c.error) << c.name;
  }
}

}  // namespace
}  // namespace pellux::client
