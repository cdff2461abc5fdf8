/*
 * Checks the VPN rules one at a time, without a helper process: which LAN address a session may
 * offer, how a client's request and the helper's answer are decoded, how the offered endpoint is
 * chosen, and what text goes to the helper and the client. A rule that can refuse its input
 * returns a short error text, and the tables compare that text, with an empty one standing for
 * acceptance. Outgoing JSON is compared as a whole string, so member order and escaping count as
 * much as the values.
 */
#include "vpn/vpn_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "common/encoding.h"

namespace pellux::host::vpn {
namespace {

// The tests set this ID against an upper-case twin, a neighbour that ends in 1, and forms one
// character too short or too long.
constexpr const char* kId = "123e4567-e89b-12d3-a456-426614174000";

// Gives an empty text for a success, because error() may not be read while the result holds a
// value. A wrongly accepted input then shows up as a mismatch with the expected error.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

// Encodes `size` equal bytes. Different fills keep the challenge, the client's key and the
// helper's key apart in the results.
std::string b64(std::size_t size, std::uint8_t fill) { return proto::base64_encode(proto::Bytes(size, fill)); }

TEST(SessionLanAddress, OnlyForLocalNonLoopbackClients) {
  struct Case {
    const char* peer;
    const char* local;
    std::optional<std::string> want;
  };
  // Where an address is wanted, it is the local one, not the peer's. An IPv4 address mapped into
  // IPv6 comes back as plain IPv4, and a link-local address loses its zone, which has a meaning
  // only on the machine that uses it.
  const Case cases[] = {
      {"192.168.1.20", "192.168.1.5", "192.168.1.5"},
      {"10.1.2.3", "10.1.2.1", "10.1.2.1"},
      {"::ffff:172.16.0.9", "::ffff:172.16.0.1", "172.16.0.1"},
      {"fe80::1%eth0", "fe80::2%eth0", "fe80::2"},
      {"fd00::9", "fd00::1", "fd00::1"},
      {"127.0.0.1", "127.0.0.1", std::nullopt},  // tunnelled, direct-peer and relay-bridged sessions
      {"::1", "::1", std::nullopt},
      {"203.0.113.9", "192.168.1.5", std::nullopt},  // internet
      {"100.64.0.7", "100.64.0.1", std::nullopt},    // an overlay network
      {"not an address", "192.168.1.5", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = session_lan_address(c.peer, c.local);
    EXPECT_EQ(got ? std::optional(got->to_string()) : std::nullopt, c.want) << c.peer;
  }
}

TEST(DecodeRequest, ChecksEachMember) {
  struct Case {
    std::optional<std::string> challenge;
    std::optional<std::string> key;
    std::string id;
    std::string error;  // empty: accepted
  };
  const std::string id = kId;
  // A missing or undecodable member is reported under its own name. One that decodes to the wrong
  // size gives "invalid request", as with a challenge of 31 bytes or a key of 33, and so does an
  // ID of 35 or 37 characters.
  const Case cases[] = {
      {b64(32, 7), b64(32, 9), id, ""},
      {std::nullopt, b64(32, 9), id, "challenge"},
      {"not base64", b64(32, 9), id, "challenge"},
      {b64(32, 7), std::nullopt, id, "key"},
      {b64(32, 7), "***", id, "key"},
      {b64(31, 7), b64(32, 9), id, "invalid request"},
      {b64(32, 7), b64(33, 9), id, "invalid request"},
      {b64(32, 0), b64(32, 9), id, "invalid request"},
      {b64(32, 7), b64(32, 0), id, "invalid request"},
      {b64(32, 7), b64(32, 9), id.substr(1), "invalid request"},
      {b64(32, 7), b64(32, 9), id + "0", "invalid request"},
  };
  for (const Case& c : cases) {
    // The signal is filled in directly, so JSON parsing plays no part in the outcome.
    proto::VpnSignal request;
    request.action = "request";
    request.request_id = c.id;
    request.challenge = c.challenge;
    request.wire_guard_public_key = c.key;
    const auto got = decode_request(request);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->challenge, proto::Bytes(32, 7));
      // The helper's line carries the client's key and the request ID, but not the challenge.
      EXPECT_EQ(helper_request_line(*got, c.id),
                R"({"peerPublicKey":")" + b64(32, 9) + R"(","requestID":")" + c.id + R"("})");
    } else {
      EXPECT_EQ(error_of(got), c.error) << c.challenge.value_or("-") << " " << c.key.value_or("-") << " " << c.id;
    }
  }
}

TEST(HelperResponse, ParsedAndMatchedToTheRequest) {
  const std::string key = b64(32, 5);
  // Equals kId except for letter case, and a response that carries it must still match the
  // request.
  const std::string upper = "123E4567-E89B-12D3-A456-426614174000";
  struct Case {
    std::string line;
    std::string error;
  };
  // Both accepted rows hold the same key and port, because they share the checks below; they also
  // show that endpoint and address may be absent. A port of 70000, 0 or -1, or one written as a
  // string, spoils the whole line, and so does an endpoint that is not a string. Plain text and a
  // JSON array get the same error as a malformed object.
  const Case cases[] = {
      {R"({"requestID":")" + upper + R"(","publicKey":")" + key + R"(","port":51820,"endpoint":"203.0.113.9:4000","address":"100.127.0.1"})", ""},
      {R"({"requestID":")" + std::string(kId) + R"(","publicKey":")" + key + R"(","port":51820})", ""},
      {R"({"requestID":"123e4567-e89b-12d3-a456-426614174001","publicKey":")" + key + R"(","port":1})", "request mismatch"},
      {R"({"requestID":")" + std::string(kId) + R"(","publicKey":"%%","port":1})", "helper key"},
      {R"({"requestID":")" + std::string(kId) + R"(","publicKey":")" + key + R"(","port":70000})", "helper response"},
      {R"({"requestID":")" + std::string(kId) + R"(","publicKey":")" + key + R"(","port":0})", "helper response"},
      {R"({"requestID":")" + std::string(kId) + R"(","publicKey":")" + key + R"(","port":-1})", "helper response"},
      {R"({"requestID":")" + std::string(kId) + R"(","publicKey":")" + key + R"(","port":"1"})", "helper response"},
      {R"({"requestID":")" + std::string(kId) + R"(","publicKey":")" + key + R"(","port":1,"endpoint":7})", "helper response"},
      {R"({"requestID":")" + std::string(kId) + R"(","port":1})", "helper response"},
      {R"(Ambrine session startup or transport failed)", "helper response"},
      {R"([1])", "helper response"},
  };
  for (const Case& c : cases) {
    const auto got = parse_helper_response(c.line, kId);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.line << ": " << got.error();
      EXPECT_EQ(got->public_key, proto::Bytes(32, 5));
      EXPECT_EQ(got->port, 51820);
    } else {
      EXPECT_EQ(error_of(got), c.error) << c.line;
    }
  }
}

TEST(OfferEndpoint, TheLanAddressWinsOverDiscovery) {
  HelperResponse response;
  response.port = 51820;
  response.endpoint = "203.0.113.9:4000";
  const auto lan = net::IpAddress::parse("192.168.1.5");
  // A LAN address goes with the helper's own port, 51820. A discovered endpoint brings its own
  // port, 4000, so the two sources must not be mixed.
  auto got = offer_endpoint(lan, response);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->address.to_string(), "192.168.1.5");
  EXPECT_EQ(got->port, 51820);

  got = offer_endpoint(std::nullopt, response);
  ASSERT_TRUE(got);
  EXPECT_EQ(net::endpoint_text(got->address, got->port), "203.0.113.9:4000");

  // IPv6 needs the brackets, since its own colons would otherwise run into the one before the
  // port.
  response.endpoint = "[2001:db8::9]:4000";
  got = offer_endpoint(std::nullopt, response);
  ASSERT_TRUE(got);
  EXPECT_EQ(net::endpoint_text(got->address, got->port), "[2001:db8::9]:4000");

  // Each text breaks the form in one way: no port, a port of 0 or 65536, IPv6 without brackets,
  // IPv4 inside them, a zone, a host name, or a letter after the port.
  for (const char* bad : {"203.0.113.9", "203.0.113.9:0", "203.0.113.9:65536", "2001:db8::9:4000", "[203.0.113.9]:4",
                          "[fe80::1%eth0]:4000", "host.example:4000", "203.0.113.9:4x"}) {
    response.endpoint = bad;
    EXPECT_EQ(error_of(offer_endpoint(std::nullopt, response)), "endpoint invalid") << bad;
  }
  // Having no discovered endpoint is told apart from having a malformed one.
  response.endpoint.reset();
  EXPECT_EQ(error_of(offer_endpoint(std::nullopt, response)), "endpoint unavailable");
}

TEST(CandidateLine, OnlyForTheRunningRequestAndAnAddressWithPort) {
  // Address and port are optional, so that a row can leave one of them out.
  const auto candidate = [](std::string id, std::optional<std::string> address, std::optional<std::uint16_t> port) {
    proto::VpnSignal s;
    s.action = "candidate";
    s.request_id = std::move(id);
    s.endpoint_address = std::move(address);
    s.endpoint_port = port;
    return s;
  };
  const std::string upper = "123E4567-E89B-12D3-A456-426614174000";
  // value_or turns a refusal into an empty text, which then fails the comparison instead of
  // reading a value that is not there.
  EXPECT_EQ(candidate_line(candidate(kId, "203.0.113.9", 51820), kId).value_or(""),
            R"({"endpoint":"203.0.113.9:51820","requestID":")" + std::string(kId) + R"("})");
  // The session peer compares byte for byte: a candidate in other letter case goes on under
  // the ID the peer was started with, or it would end the tunnel.
  EXPECT_EQ(candidate_line(candidate(upper, "2001:db8::9", 51820), kId).value_or(""),
            R"({"endpoint":"[2001:db8::9]:51820","requestID":")" + std::string(kId) + R"("})");
  EXPECT_EQ(error_of(candidate_line(candidate("123e4567-e89b-12d3-a456-426614174001", "203.0.113.9", 1), kId)),
            "session mismatch");
  // The ID is right in each row, so it is the endpoint that gets refused: no address, no port,
  // port 0, a zone, or a host name.
  for (const auto& bad : {candidate(kId, std::nullopt, 1), candidate(kId, "203.0.113.9", std::nullopt),
                          candidate(kId, "203.0.113.9", 0), candidate(kId, "fe80::1%eth0", 1),
                          candidate(kId, "host.example", 1)}) {
    EXPECT_EQ(error_of(candidate_line(bad, kId)), "candidate") << bad.endpoint_address.value_or("-");
  }
}

// The replies' members in ascending byte order of their names: action, code, requestID.
TEST(Replies, MembersInByteOrder) {
  EXPECT_EQ(failure_reply(kId), R"({"action":"failed","code":"vpn_unavailable","requestID":")" + std::string(kId) + R"("})");
  // signedOffer holds the offer's text in Base64: the two bytes of "{}" become "e30=".
  EXPECT_EQ(offer_reply(kId, "{}"), R"({"action":"offer","requestID":")" + std::string(kId) + R"(","signedOffer":"e30="})");
  // A request ID with quotes or control characters stays one JSON string.
  EXPECT_EQ(failure_reply("a\"b\n"), R"({"action":"failed","code":"vpn_unavailable","requestID":"a\"b\n"})");
}

TEST(SameRequest, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(same_request("abc-DEF", "ABC-def"));
  EXPECT_FALSE(same_request("abc", "abcd"));
  EXPECT_FALSE(same_request("a-b", "a_b"));
  // The second bytes, 0xA4 and 0x84, differ by 0x20, just as "a" and "A" do. Folding that bit in
  // every byte, not only in ASCII letters, would wrongly make these two equal.
  EXPECT_FALSE(same_request("\xc3\xa4", "\xc3\x84"));  // ä and Ä are not folded
}

}  // namespace
}  // namespace pellux::host::vpn
