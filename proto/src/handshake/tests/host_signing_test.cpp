/*
 * Checks the host's relay proof, its plain message signature and its signed VPN offer. An offer
 * test takes a valid default input, changes it, signs it through sign_offer and reads the JSON
 * back. The signed byte layouts are rebuilt here by separate code, so a change of layout in the
 * signer makes verification fail. The two signatures in an offer are chained: the endpoint message
 * contains the binding signature, so that one must be decoded first.
 */
#include "handshake/host_signing.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "common/encoding.h"
#include "handshake/digits.h"
#include "test_support.h"

namespace pellux::proto {
namespace {

using testing::counting_bytes;
using testing::key_from;

TEST(RelayProofTest, SignsLabelChallengeAndUnspacedHostId) {
  const auto key = key_from(0x00);
  // The relay's nonce is signed exactly as received, whatever its length.
  for (const Bytes& challenge : {Bytes{}, Bytes{0x00}, Bytes(32, 0xab), Bytes(57, 0x5c)}) {
    SCOPED_TRACE(challenge.size());
    const crypto::Signature proof = relay_proof(key, challenge);
    // The label here has no zero byte after it, unlike the two VPN messages, so the challenge
    // follows it directly.
    Bytes message = to_bytes("pellux relay proof v1");
    append(message, challenge);
    append(message, as_bytes("485330089804"));  // "4853 3008 9804" without the spaces
    EXPECT_TRUE(crypto::ed25519_verify(key.public_key(), message, proof));

    // The same message with the 14 characters of the spaced form in place of the 12 digits; it
    // must not verify, which fixes the form that is signed.
    Bytes spaced = to_bytes("pellux relay proof v1");
    append(spaced, challenge);
    append(spaced, as_bytes(fingerprint_digits(key.public_key())));
    EXPECT_FALSE(crypto::ed25519_verify(key.public_key(), spaced, proof));
  }
}

// The message is verified as it stands, which shows that sign adds no label of its own; one
// changed letter is enough to break the match.
TEST(SignTest, SignatureVerifiesOnlyForItsMessage) {
  const auto key = key_from(0x00);
  const crypto::Signature sig = sign(key, as_bytes("message"));
  EXPECT_TRUE(crypto::ed25519_verify(key.public_key(), as_bytes("message"), sig));
  EXPECT_FALSE(crypto::ed25519_verify(key.public_key(), as_bytes("messagf"), sig));
}

// Returns a resizable copy, since the length cases need to add or drop a byte.
Bytes counting_vector(std::uint8_t first) {
  const auto bytes = counting_bytes(first);
  return Bytes(bytes.begin(), bytes.end());
}

// One VPN offer request; each test case changes one input of a valid offer.
struct OfferInput {
  std::string request_id = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  Bytes challenge = counting_vector(0x01);
  Bytes wireguard_key = counting_vector(0x41);
  std::string address = "203.0.113.7";
  std::uint16_t port = 51820;
  std::int64_t now = 1'700'000'000;
  // Gives a lifetime of 120 seconds, inside the accepted range of 1 to 300.
  std::int64_t expiry = 1'700'000'120;
};

std::expected<std::string, std::string> sign_offer(const crypto::Ed25519Key& key,
                                                   const OfferInput& in) {
  return sign_vpn_offer(key, in.request_id, in.challenge, in.wireguard_key, in.address, in.port,
                        in.now, in.expiry);
}

// The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
// which a plain char can hold.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Rebuilds the first signed message: label, zero byte, 36-character id, 32-byte challenge, 32-byte
// key and 8-byte expiry. The current time goes into the signer but isn't part of the signed bytes.
Bytes binding_message(const OfferInput& in) {
  Bytes m = to_bytes("pellux vpn session binding v1");
  m.push_back(0);
  append(m, as_bytes(lower(in.request_id)));
  append(m, in.challenge);
  append(m, in.wireguard_key);
  // Writes the expiry with its highest byte first. The default 1700000120 is 0x6553f178 and gives
  // 00 00 00 00 65 53 f1 78.
  for (int shift = 56; shift >= 0; shift -= 8) {
    m.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(in.expiry) >> shift));
  }
  return m;
}

// Covers the whole binding signature, which ties the address and port to one binding. A zero byte
// ends each address text, so the first can't run into the port. The caller has to pass the address
// in canonical form, as the signer signs that and not the text it was given.
Bytes endpoint_message(ByteView binding_signature, const std::string& address,
                       std::uint16_t port) {
  Bytes m = to_bytes("pellux vpn session endpoint v1");
  m.push_back(0);
  append(m, binding_signature);
  append(m, as_bytes(address));
  m.push_back(0);
  // High byte first: 51820 is 0xca6c, so ca and then 6c.
  m.push_back(static_cast<std::uint8_t>(port >> 8));
  m.push_back(static_cast<std::uint8_t>(port & 0xff));
  append(m, as_bytes("100.127.0.1"));
  m.push_back(0);
  return m;
}

// On bad base64 the caller gets an empty result, and its check for 64 bytes then stops the test.
Bytes b64(const nlohmann::json& value) {
  auto bytes = base64_decode(value.get<std::string>());
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

TEST(VpnOfferTest, LayoutAndSignatures) {
  const auto key = key_from(0x00);
  const struct {
    const char* name;
    std::string request_id;
    std::string address;
    std::string canonical;
  } cases[] = {
      {"ipv4", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "203.0.113.7", "203.0.113.7"},
      // Upper case is accepted; the binding message uses lower case, `session` upper case.
      {"upper-case id", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "203.0.113.7", "203.0.113.7"},
      {"mixed-case id", "0f1E2d3C-4b5A-6978-8796-a5B4c3D2e1F0", "203.0.113.7", "203.0.113.7"},
      {"ipv6 made canonical", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "2001:0DB8:0:0:0:0:0:0001",
       "2001:db8::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OfferInput in;
    in.request_id = c.request_id;
    in.address = c.address;
    auto offer = sign_offer(key, in);
    ASSERT_TRUE(offer.has_value()) << offer.error();

    const auto json = nlohmann::json::parse(*offer);
    const Bytes binding_sig = b64(json["binding"]["signature"]);
    const Bytes endpoint_sig = b64(json["signature"]);
    // Both lengths have to be known before the fixed-size spans below are built, since those take
    // 64 bytes from the pointer without a check of their own.
    ASSERT_EQ(binding_sig.size(), 64u);
    ASSERT_EQ(endpoint_sig.size(), 64u);
    EXPECT_TRUE(crypto::ed25519_verify(key.public_key(), binding_message(in),
                                       std::span<const std::uint8_t, 64>(binding_sig.data(), 64)));
    EXPECT_TRUE(crypto::ed25519_verify(key.public_key(),
                                       endpoint_message(binding_sig, c.canonical, in.port),
                                       std::span<const std::uint8_t, 64>(endpoint_sig.data(), 64)));

    // Compact, keys in ascending byte order at both levels.
    const std::string expected =
        R"({"binding":{"challenge":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=",)"
        R"("expiresAt":1700000120,"session":")" +
        upper(c.request_id) + R"(","signature":")" + base64_encode(binding_sig) +
        R"(","wireGuardPublicKey":"QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1eX2A="},)"
        R"("endpointAddress":")" +
        c.canonical + R"(","endpointPort":51820,"signature":")" + base64_encode(endpoint_sig) +
        R"(","tunnelAddress":"100.127.0.1"})";
    // The signatures in the expected text are taken from the offer itself and were verified above;
    // this comparison covers the other values, the key order and the absence of spaces.
    EXPECT_EQ(*offer, expected);
  }
}

TEST(VpnOfferTest, Validation) {
  struct Case {
    const char* name;
    std::function<void(OfferInput&)> change;
    bool signed_;
  };
  // With now at -1 and expiry at 100 the lifetime is 101 seconds, so that case fails on the
  // negative time alone. The challenge with one bit set in its last byte shows that the zero test
  // must look at all 32 bytes.
  const Case cases[] = {
      {"lifetime 300", [](OfferInput& in) { in.expiry = in.now + 300; }, true},
      {"lifetime 301", [](OfferInput& in) { in.expiry = in.now + 301; }, false},
      {"lifetime 1", [](OfferInput& in) { in.expiry = in.now + 1; }, true},
      {"expiry equals now", [](OfferInput& in) { in.expiry = in.now; }, false},
      {"expiry before now", [](OfferInput& in) { in.expiry = in.now - 10; }, false},
      {"now at 1970", [](OfferInput& in) { in.now = 0; in.expiry = 300; }, true},
      {"now before 1970", [](OfferInput& in) { in.now = -1; in.expiry = 100; }, false},
      {"id 35 characters", [](OfferInput& in) { in.request_id.pop_back(); }, false},
      {"id 37 characters", [](OfferInput& in) { in.request_id += "0"; }, false},
      {"id dash moved", [](OfferInput& in) { std::swap(in.request_id[8], in.request_id[9]); },
       false},
      {"id dash replaced", [](OfferInput& in) { in.request_id[23] = '0'; }, false},
      {"id not hex", [](OfferInput& in) { in.request_id[0] = 'g'; }, false},
      {"challenge all zero", [](OfferInput& in) { in.challenge.assign(32, 0); }, false},
      {"challenge one bit", [](OfferInput& in) { in.challenge.assign(32, 0); in.challenge[31] = 1; },
       true},
      {"challenge 31 bytes", [](OfferInput& in) { in.challenge.pop_back(); }, false},
      {"challenge 33 bytes", [](OfferInput& in) { in.challenge.push_back(1); }, false},
      {"key all zero", [](OfferInput& in) { in.wireguard_key.assign(32, 0); }, false},
      {"key 31 bytes", [](OfferInput& in) { in.wireguard_key.pop_back(); }, false},
      {"port 0", [](OfferInput& in) { in.port = 0; }, false},
      {"port 1", [](OfferInput& in) { in.port = 1; }, true},
      {"port 65535", [](OfferInput& in) { in.port = 65535; }, true},
      {"0.0.0.0", [](OfferInput& in) { in.address = "0.0.0.0"; }, false},
      {"224.0.0.251", [](OfferInput& in) { in.address = "224.0.0.251"; }, false},
      {"239.255.255.255", [](OfferInput& in) { in.address = "239.255.255.255"; }, false},
      {"223.255.255.255", [](OfferInput& in) { in.address = "223.255.255.255"; }, true},
      {"240.0.0.1", [](OfferInput& in) { in.address = "240.0.0.1"; }, true},
      {"::", [](OfferInput& in) { in.address = "::"; }, false},
      {"ff00::", [](OfferInput& in) { in.address = "ff00::"; }, false},
      {"ff02::1", [](OfferInput& in) { in.address = "ff02::1"; }, false},
      {"fe80::1", [](OfferInput& in) { in.address = "fe80::1"; }, true},
      {"::1", [](OfferInput& in) { in.address = "::1"; }, true},
      {"host name", [](OfferInput& in) { in.address = "vpn.example.com"; }, false},
      {"bracketed", [](OfferInput& in) { in.address = "[2001:db8::1]"; }, false},
      {"with port", [](OfferInput& in) { in.address = "203.0.113.7:51820"; }, false},
  };
  const auto key = key_from(0x00);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OfferInput in;
    c.change(in);
    auto offer = sign_offer(key, in);
    if (c.signed_) {
      ASSERT_TRUE(offer.has_value()) << offer.error();
      const auto json = nlohmann::json::parse(*offer);
      EXPECT_EQ(json["binding"]["expiresAt"].get<std::int64_t>(), in.expiry);
      EXPECT_EQ(json["endpointPort"].get<int>(), in.port);
    } else {
      ASSERT_FALSE(offer.has_value());
      // One text serves for each refusal, so the caller doesn't learn which input was wrong.
      EXPECT_EQ(offer.error(), "invalid VPN offer");
    }
  }
}

}  // namespace
}  // namespace pellux::proto
