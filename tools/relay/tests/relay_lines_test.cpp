/*
 * Exercises the relay's line protocol as plain strings, with no socket or server. Text goes into
 * parse_first_line and check_proof, and the result is compared with an expected value or refusal
 * code. The proof test follows a host's handshake: a nonce becomes a challenge line, a key answers
 * that line, and the check gets the answer with the public key and the raw nonce. The lines the
 * relay sends are compared byte for byte, so member order and the final newline count too.
 */
#include "relay_lines.h"

#include <gtest/gtest.h>

#include "relay_test_peers.h"

namespace pellux::relay {
namespace {

using namespace testing;

TEST(RelayFirstLine, WhatEachConnectionSaysItIs) {
  const auto key = key_of(1);
  const std::string id = host_id_of(key);
  const std::string key_text = proto::base64_encode(key.public_key());
  const std::string other_id = host_id_of(key_of(2));
  struct Case {
    std::string line;
    std::string expected;  // "host ID", "data S", "client ID", "status", or the refusal code
  };
  // Accepted IDs come back in groups of four, however they were spelled. In the second case the
  // first erase moves the later space from index 9 to 8, which is why the second erase uses 8.
  const std::vector<Case> cases = {
      {registration(key, id), "host " + id},
      {registration(key, std::string(id).erase(4, 1).erase(8, 1)), "host " + id},  // digits without spaces
      {registration(key, other_id), "id_mismatch"},  // another host's ID
      {R"({"id":")" + id + R"(","key":"AAAA","role":"host","v":2})", "bad_key"},
      {R"({"id":")" + id + R"(","key":"not base64","role":"host","v":2})", "bad_key"},
      // 32 bytes that are no curve point (y = 2^255 - 1 is above p).
      {R"({"id":")" + id + R"(","key":")" + proto::base64_encode(proto::Bytes(32, 0xff)) + R"(","role":"host"})",
       "bad_key"},
      {R"({"key":")" + key_text + R"(","role":"host"})", "bad_request"},
      {R"({"role":"host-data","session":"s1"})", "data s1"},
      {R"({"role":"host-data","session":""})", "bad_request"},
      {R"({"role":"host-data"})", "bad_request"},
      {R"({"host":"1234-5678-9012","role":"client","v":1})", "client 1234 5678 9012"},
      {R"({"host":"123456789012","role":"client"})", "client 1234 5678 9012"},
      {R"({"host":"1234 5678 901","role":"client"})", "bad_request"},
      {R"({"host":"1234 5678 901x","role":"client"})", "bad_request"},
      {R"({"role":"status"})", "status"},
      {R"({"role":"admin"})", "bad_request"},
      {R"({"host":"123456789012"})", "bad_request"},
      {R"(["role","client"])", "bad_request"},
      {"not json", "bad_request"},
  };
  for (const Case& c : cases) {
    auto first = parse_first_line(c.line);
    std::string got;
    if (!first) {
      got = std::string(first.error());
    } else if (auto* h = std::get_if<HostRegistration>(&*first)) {
      got = "host " + h->host_id;
      // The label holds only the ID, so the key needs its own check. Each accepted registration
      // above uses key_of(1); one with another key would fail here.
      EXPECT_EQ(h->key, key.public_key());
    } else if (auto* d = std::get_if<HostData>(&*first)) {
      got = "data " + d->session;
    } else if (auto* cl = std::get_if<ClientRequest>(&*first)) {
      got = "client " + cl->host_id;
    } else {
      // Reached by elimination: a further alternative in the variant needs its own branch above,
      // or it would be labelled "status".
      got = "status";
    }
    EXPECT_EQ(got, c.expected) << c.line;
  }
}

TEST(RelayProof, OnlyTheKeysSignatureOverThisNonceProves) {
  const auto key = key_of(1);
  const proto::Bytes nonce(kNonceSize, 0x5a);
  const std::string challenge = challenge_line(nonce);
  EXPECT_EQ(json_member(challenge, "type"), "challenge");
  // The signer sees only the challenge line, so the nonce must survive its encoding there for this
  // proof to verify.
  const std::string good = proof_for(key, challenge);

  EXPECT_TRUE(check_proof(good, key.public_key(), nonce).has_value());
  // Signed by another key: a host claiming a key it does not own.
  EXPECT_EQ(check_proof(proof_for(key_of(2), challenge), key.public_key(), nonce).error(), code::kBadProof);
  // An earlier nonce's proof, replayed.
  proto::Bytes fresh = nonce;
  // One bit changes (0x5a becomes 0x5b) and the length stays, so the refusal comes from the
  // signature, not from the nonce's size.
  fresh[7] ^= 0x01;
  EXPECT_EQ(check_proof(good, key.public_key(), fresh).error(), code::kBadProof);
  // An undecodable signature in a proof line counts as a bad proof; a line of another type or
  // broken JSON is a bad request.
  EXPECT_EQ(check_proof(R"({"sig":"%%","type":"proof"})", key.public_key(), nonce).error(), code::kBadProof);
  EXPECT_EQ(check_proof(R"({"type":"pong"})", key.public_key(), nonce).error(), code::kBadRequest);
  EXPECT_EQ(check_proof("{", key.public_key(), nonce).error(), code::kBadRequest);
}

TEST(RelayLinesOut, ErrorLinesSpeakToControlAndDataReadersAlike) {
  // The newline stands in a separate ordinary literal because a raw string would keep the
  // backslash and the n as two characters.
  EXPECT_EQ(error_line(code::kBadProof), R"({"error":"bad_proof","ok":false,"type":"error"})" "\n");
  EXPECT_EQ(redirect_line("10.1.2.3:47900"),
            R"({"error":"redirect","ok":false,"relay":"10.1.2.3:47900","type":"error"})" "\n");
  EXPECT_EQ(incoming_line("ab"), R"({"session":"ab","type":"incoming"})" "\n");
}

}  // namespace
}  // namespace pellux::relay
