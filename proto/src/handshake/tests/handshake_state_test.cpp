/*
 * Runs the client and host halves of the pellux handshake against each other and feeds each half
 * altered messages. An init commits to the client's ephemeral key by hash and names the device
 * key, a reply carries the host's two keys and signature, and a finish reveals the ephemeral key
 * and signs the transcript. Fixed seeds and randomness make one run comparable with stored
 * vectors. The fixture plays the client by hand, so a test can forge one part of the finish.
 */
#include "handshake/handshake_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "handshake/client_handshake.h"
#include "handshake/digits.h"
#include "handshake/transcript.h"
#include "test_support.h"

namespace pellux::proto {
namespace {

using testing::counting_bytes;
using testing::fixed_random;
using testing::key_from;
using testing::unhex;

void expect_handshake_error(const ProtoError& error, const std::string& reason) {
  EXPECT_EQ(error.kind(), ProtoError::Kind::Handshake) << error.text();
  EXPECT_EQ(error.detail(), reason);
}

// Lays out the init as 4 bytes of magic, the 32-byte SHA-256 of the ephemeral key and the 32-byte
// device key, 68 bytes in all. The ephemeral key itself stays out of the message, so the host
// can't check it before the finish.
Bytes init_message(const crypto::PublicKey& client_ephemeral, ByteView device_key) {
  Bytes init = to_bytes(kHandshakeMagic);
  append(init, crypto::sha256(client_ephemeral));
  append(init, device_key);
  return init;
}

// Values of make_vectors.py: host seed 00..1f, device seed 20..3f, client ephemeral
// randomness 40..5f, host ephemeral randomness 60..7f.
constexpr std::string_view kInit =
    "5643533267ca2ffd6fe9efab3d76e37c34990a5a33edc52062f0ecbd0938acc91af7a42529acbae141bccaf0b22e"
    "1a94d34d0bc7361e526d0bfe12c89794bc9322966dd7";
// Bytes 0 to 31 are the host's ephemeral key, 32 to 63 its identity key and 64 to 127 its
// signature.
constexpr std::string_view kReply =
    "675dd574ed7789310b3d2e7681f3790b466c773b1521fecf36577958371ea52f03a107bff3ce10be1d70dd18e74b"
    "c09967e4d6309ba50d5f1ddc8664125531b8d7a7d20f689a9164e08d48fb9a11ebe078a439e911efda855c9a0fce"
    "eaa325e2ed7c97efbdae7a2d3456dd120a740972bb339eaeccdd03d6890da09a26a25a08";
constexpr std::string_view kFinish =
    "79a631eede1bf9c98f12032cdeadd0e7a079398fc786b88cc846ec89af85a51aca74c2bdf255ee17ca23d4d30c5b"
    "d763186ef16c64c64cdbb04a57301590ec2e300180b5da60b9c6077d30e3750014f9dc18f8ab97520acd9de0477f"
    "01ed8100";
constexpr std::string_view kTh2 = "6efee31e8b9d624d3dedd3343de4c7771a661af5ca53a75ec3925ac5f6785d54";
// AES-256-GCM, nonce 0, of "hello host" under the client-to-host key and of "hello client"
// under the host-to-client key.
constexpr std::string_view kClientRecord = "5fdc32d90c89ac80a213d636cfd9ca8686ba60f7ab3866b99489";
// A record is the ciphertext and a 16-byte tag with no counter sent along: 12 characters of text
// give the 28 bytes here, and the 10 of the client's record give 26.
constexpr std::string_view kHostRecord = "e44671a4a150a18a4ed49c69ec8be8e34effdb68db6ab97c765acef3";

// Each message is compared with its stored hex before it is handed on, which places a failure at
// the step that caused it.
TEST(HandshakeVectorsTest, BothSidesMatchAnIndependentImplementation) {
  const auto host_key = key_from(0x00);
  const auto device_key = key_from(0x20);
  ClientHandshake client(device_key, fixed_random(counting_bytes(0x40)));
  HandshakeState host(host_key, fixed_random(counting_bytes(0x60)));

  auto init = client.make_init();
  ASSERT_TRUE(init.has_value());
  EXPECT_EQ(hex_lower(*init), kInit);
  auto reply = host.on_init(*init);
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(hex_lower(*reply), kReply);
  auto finish = client.on_reply(*reply);
  ASSERT_TRUE(finish.has_value()) << finish.error().text();
  EXPECT_EQ(hex_lower(finish->message), kFinish);
  auto session = host.on_finish(finish->message);
  ASSERT_TRUE(session.has_value()) << session.error().text();

  EXPECT_EQ(hex_lower(session->th2), kTh2);
  EXPECT_EQ(hex_lower(client.th2()), kTh2);
  EXPECT_EQ(session->client_key, device_key.public_key());
  EXPECT_EQ(client.host_key(), host_key.public_key());
  EXPECT_EQ(sas_digits(session->th2), "829 933");

  // Each direction must seal here for the first time, since the stored records are made with nonce
  // 0.
  auto client_record = finish->session.send.seal(as_bytes("hello host"));
  auto host_record = session->send.seal(as_bytes("hello client"));
  ASSERT_TRUE(client_record && host_record);
  EXPECT_EQ(hex_lower(*client_record), kClientRecord);
  EXPECT_EQ(hex_lower(*host_record), kHostRecord);
  EXPECT_EQ(host.phase(), HandshakeState::Phase::Finished);
}

TEST(HandshakeTest, FreshHandshakeKeysBothDirections) {
  const auto host_key = crypto::Ed25519Key::generate();
  const auto device_key = crypto::Ed25519Key::generate();
  ClientHandshake client(device_key);
  HandshakeState host(host_key);

  auto init = client.make_init();
  ASSERT_TRUE(init);
  auto reply = host.on_init(*init);
  ASSERT_TRUE(reply);
  auto finish = client.on_reply(*reply);
  ASSERT_TRUE(finish);
  auto session = host.on_finish(finish->message);
  ASSERT_TRUE(session) << session.error().text();
  SecureSession& c = finish->session;
  SecureSession& h = *session;
  EXPECT_EQ(c.th2, h.th2);
  EXPECT_EQ(c.client_key, h.client_key);

  // Several records per direction show that the sender's and receiver's counters move on together.
  // After the loop each has handled three, so the reflected record below is sealed under the count
  // that the client's own receiver expects next, and only the key can make it fail.
  for (int i = 0; i < 3; ++i) {
    std::string up = "up " + std::to_string(i);
    std::string down = "down " + std::to_string(i);
    auto sealed_up = c.send.seal(as_bytes(up));
    auto sealed_down = h.send.seal(as_bytes(down));
    ASSERT_TRUE(sealed_up && sealed_down);
    auto opened_up = h.receive.open(*sealed_up);
    auto opened_down = c.receive.open(*sealed_down);
    ASSERT_TRUE(opened_up && opened_down);
    EXPECT_EQ(as_text(*opened_up), up);
    EXPECT_EQ(as_text(*opened_down), down);
  }
  // The directions have different keys: a record reflected back to its sender with the
  // same counter does not open.
  auto sealed = c.send.seal(as_bytes("reflected"));
  ASSERT_TRUE(sealed);
  EXPECT_FALSE(c.receive.open(*sealed).has_value());
}

struct InitCase {
  const char* name;
  std::function<Bytes(Bytes)> change;
};

TEST(HandshakeInitTest, MalformedInitIsIncompatibleAndGetsNoReply) {
  const auto host_key = key_from(0x00);
  const auto device_key = key_from(0x20);
  const Bytes valid = init_message(counting_bytes(0x40), device_key.public_key());
  const InitCase cases[] = {
      {"67 bytes", [](Bytes b) { b.pop_back(); return b; }},
      {"69 bytes", [](Bytes b) { b.push_back(0); return b; }},
      {"empty", [](Bytes) { return Bytes{}; }},
      {"magic only", [](Bytes b) { b.resize(4); return b; }},
      {"old magic", [](Bytes b) { b[3] = '1'; return b; }},
      {"lower-case magic", [](Bytes b) { b[0] = 'v'; return b; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandshakeState host(host_key);
    auto reply = host.on_init(c.change(valid));
    ASSERT_FALSE(reply.has_value());
    expect_handshake_error(reply.error(), "incompatible client");
    EXPECT_EQ(host.phase(), HandshakeState::Phase::Failed);
    // A refused init leaves nothing to finish.
    auto session = host.on_finish(Bytes(kFinishSize, 0));
    // The all-zero finish has the right length, so the refusal must come from the phase and not
    // from the length check.
    ASSERT_FALSE(session.has_value());
    expect_handshake_error(session.error(), "out of order");
  }
}

TEST(HandshakeInitTest, SecondInitIsOutOfOrder) {
  const auto host_key = key_from(0x00);
  const Bytes init = init_message(counting_bytes(0x40), key_from(0x20).public_key());
  HandshakeState host(host_key);
  ASSERT_TRUE(host.on_init(init));
  auto again = host.on_init(init);
  ASSERT_FALSE(again);
  expect_handshake_error(again.error(), "out of order");
}

TEST(HandshakeFinishTest, FinishBeforeInitIsOutOfOrder) {
  const auto host_key = key_from(0x00);
  HandshakeState host(host_key);
  auto session = host.on_finish(unhex(kFinish));
  ASSERT_FALSE(session);
  expect_handshake_error(session.error(), "out of order");
}

// The host after a valid init from a client whose ephemeral randomness is 40..5f; each case
// builds the finish from what an honest client (or a forger) would know.
class HandshakeFinishFixture : public ::testing::Test {
 protected:
  struct Honest {
    crypto::PublicKey ephemeral{};  // the committed client ephemeral
    crypto::Hash256 th1{};
    crypto::Signature host_signature{};
  };

  // A new host state that has answered an init carrying `device_public`.
  Honest start(ByteView device_public) {
    // Replaces any host left from an earlier case. The new host draws its own ephemeral key, so
    // the values in Honest fit this host alone and are useless after another start().
    host_.emplace(host_key_);
    SecretArray<32> secret(counting_bytes(0x40));
    Honest h;
    h.ephemeral = crypto::x25519_public(secret);
    const Bytes init = init_message(h.ephemeral, device_public);
    auto reply = host_->on_init(init);
    // ASSERT_TRUE can't be used in a function that returns a value, so a failed expectation is
    // recorded and the early return keeps the empty reply from being dereferenced.
    EXPECT_TRUE(reply.has_value());
    if (!reply) return h;
    std::copy_n(reply->begin() + 64, 64, h.host_signature.begin());
    h.th1 = transcript_th1(init, std::span<const std::uint8_t, 32>(reply->data(), 32),
                           host_key_.public_key());
    return h;
  }
  Honest start() { return start(device_key_.public_key()); }

  // Joins the two parts without checking that they belong together, which lets a test pair a good
  // ephemeral key with a wrong or all-zero signature.
  static Bytes finish(const crypto::PublicKey& ephemeral, const crypto::Signature& signature) {
    Bytes out(ephemeral.begin(), ephemeral.end());
    append(out, signature);
    return out;
  }

  // Signs the TH2 that results from the ephemeral key passed in, not from the committed one. A
  // swapped key thus still comes with a matching signature, and a different signer changes nothing
  // but the signature.
  static Bytes signed_finish(const Honest& h, const crypto::PublicKey& ephemeral,
                             const crypto::Ed25519Key& signer) {
    return finish(ephemeral, signer.sign(transcript_th2(h.th1, h.host_signature, ephemeral)));
  }

  static crypto::PublicKey other_ephemeral() {
    SecretArray<32> secret(counting_bytes(0x90));
    return crypto::x25519_public(secret);
  }

  // Feeds the finish, expects `reason`, and checks that the failure is final: the honest
  // finish no longer opens a session afterwards.
  void expect_refused(const Honest& h, const Bytes& message, const std::string& reason) {
    auto session = host_->on_finish(message);
    ASSERT_FALSE(session.has_value());
    expect_handshake_error(session.error(), reason);
    EXPECT_EQ(host_->phase(), HandshakeState::Phase::Failed);
    // When the init announced the fixture's own device key, this retry would be accepted by a host
    // that merely dropped the bad message, so it tells a final failure from a skipped one.
    auto retry = host_->on_finish(signed_finish(h, h.ephemeral, device_key_));
    ASSERT_FALSE(retry.has_value());
    EXPECT_EQ(retry.error().kind(), ProtoError::Kind::Handshake);
  }

  const crypto::Ed25519Key host_key_ = key_from(0x00);
  const crypto::Ed25519Key device_key_ = key_from(0x20);
  // Empty until start() is called; the tests dereference it without a check, so start() has to
  // come first.
  std::optional<HandshakeState> host_;
};

TEST_F(HandshakeFinishFixture, HonestFinishOpensASessionOnlyOnce) {
  const Honest h = start();
  const Bytes message = signed_finish(h, h.ephemeral, device_key_);
  auto session = host_->on_finish(message);
  ASSERT_TRUE(session.has_value()) << session.error().text();
  EXPECT_EQ(session->th2, transcript_th2(h.th1, h.host_signature, h.ephemeral));
  // The ephemeral secret is gone after its one use, so a replayed finish cannot key a
  // second session.
  auto replay = host_->on_finish(message);
  ASSERT_FALSE(replay.has_value());
  expect_handshake_error(replay.error(), "out of order");
}

TEST_F(HandshakeFinishFixture, WrongLengthFinish) {
  // Length 32 leaves a whole ephemeral key without a signature. At 97 bytes the resize adds a zero
  // behind a correct 96-byte finish, which shows that trailing data is refused and not ignored.
  for (std::size_t size : {std::size_t{0}, std::size_t{32}, kFinishSize - 1, kFinishSize + 1}) {
    SCOPED_TRACE(size);
    const Honest h = start();
    Bytes message = signed_finish(h, h.ephemeral, device_key_);
    message.resize(size);
    expect_refused(h, message, "bad finish length");
  }
}

// Without the commitment check this finish would pass, because its signature is good; the check
// holds the client to the key it chose before it saw the host's reply.
TEST_F(HandshakeFinishFixture, UncommittedEphemeralIsRefusedEvenWhenSigned) {
  const Honest h = start();
  // The signature is valid for the transcript that the swapped key gives.
  expect_refused(h, signed_finish(h, other_ephemeral(), device_key_), "commitment mismatch");
}

// The ephemeral key is the committed one in each case, so the signature check has to refuse. The
// TH1 case is signed by the right device, but over a hash that leaves out the host's signature.
TEST_F(HandshakeFinishFixture, BadSignatures) {
  struct Case {
    const char* name;
    std::function<Bytes(const Honest&)> make;
  };
  const auto stranger = key_from(0xa0);
  const Case cases[] = {
      {"flipped bit in R",
       [&](const Honest& h) {
         Bytes m = signed_finish(h, h.ephemeral, device_key_);
         // The signature starts at byte 32 of the finish, so byte 40 is byte 8 of R, its first
         // half.
         m[40] ^= 0x01;
         return m;
       }},
      {"flipped bit in S",
       [&](const Honest& h) {
         Bytes m = signed_finish(h, h.ephemeral, device_key_);
         // S fills bytes 64 to 95, so this changes its last byte.
         m[95] ^= 0x10;
         return m;
       }},
      {"another key's signature",
       [&](const Honest& h) { return signed_finish(h, h.ephemeral, stranger); }},
      {"signature over TH1",
       [&](const Honest& h) { return finish(h.ephemeral, device_key_.sign(h.th1)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Honest h = start();
    expect_refused(h, c.make(h), "signature invalid");
  }
}

// start() expects a reply even for these keys: the host finds out only at the finish that the
// device key can't be decoded. The expected reason also shows that the key is decoded before the
// signature is judged.
TEST_F(HandshakeFinishFixture, DeviceKeyThatIsNoPoint) {
  const char* const cases[] = {
      // y = 2: (y^2 - 1) / (d y^2 + 1) has no square root.
      "0200000000000000000000000000000000000000000000000000000000000000",
      // y = p, a non-canonical encoding of 0.
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      // y = 1 gives x = 0, which may not carry the sign bit.
      "0100000000000000000000000000000000000000000000000000000000000080",
  };
  for (const char* key : cases) {
    SCOPED_TRACE(key);
    const Honest h = start(unhex(key));
    expect_refused(h, finish(h.ephemeral, crypto::Signature{}), "bad key");
  }
}

// Both faults are present at once, and the reason names the one found first. Swapping the two
// checks in the host would turn it into "bad key".
TEST_F(HandshakeFinishFixture, CommitmentIsCheckedBeforeTheDeviceKey) {
  const Honest h = start(unhex("0200000000000000000000000000000000000000000000000000000000000000"));
  expect_refused(h, finish(other_ephemeral(), crypto::Signature{}), "commitment mismatch");
}

Bytes honest_reply(const crypto::Ed25519Key& host_key, ByteView init) {
  HandshakeState host(host_key, fixed_random(counting_bytes(0x60)));
  auto reply = host.on_init(init);
  EXPECT_TRUE(reply.has_value());
  return reply.value_or(Bytes{});
}

// Each reply starts out as a correct answer to this client's init. The reasons also show the order
// of checks: an identity key that can't be decoded is reported as such, although the signature no
// longer fits it either.
TEST(ClientHandshakeTest, RefusedReplies) {
  struct Case {
    const char* name;
    std::function<Bytes(Bytes)> change;
    const char* reason;
  };
  const auto stranger = key_from(0xa0);
  const Case cases[] = {
      {"127 bytes", [](Bytes r) { r.pop_back(); return r; }, "bad reply length"},
      {"129 bytes", [](Bytes r) { r.push_back(0); return r; }, "bad reply length"},
      {"identity key no point",
       [](Bytes r) {
         // Writes y = 2 in little-endian form, a value that no curve point has.
         std::fill(r.begin() + 32, r.begin() + 64, 0);
         r[32] = 2;
         return r;
       },
       "bad host key"},
      {"flipped signature bit", [](Bytes r) { r[100] ^= 0x04; return r; },
       "host signature invalid"},
      {"flipped ephemeral bit", [](Bytes r) { r[0] ^= 0x80; return r; },
       "host signature invalid"},
      // A host that claims another identity than the key it signs with.
      {"identity swapped",
       [&](Bytes r) {
         // The signature stays the one made by the real host key, so it doesn't verify under the
         // stranger's.
         std::copy(stranger.public_key().begin(), stranger.public_key().end(), r.begin() + 32);
         return r;
       },
       "host signature invalid"},
  };
  const auto host_key = key_from(0x00);
  const auto device_key = key_from(0x20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientHandshake client(device_key, fixed_random(counting_bytes(0x40)));
    auto init = client.make_init();
    ASSERT_TRUE(init);
    auto finish = client.on_reply(c.change(honest_reply(host_key, *init)));
    ASSERT_FALSE(finish.has_value());
    expect_handshake_error(finish.error(), c.reason);
  }
}

// The zero-filled reply has the right length, so it is refused for its timing. The second half
// uses a new client, which keeps the refused call from influencing it.
TEST(ClientHandshakeTest, CallsOutOfOrder) {
  const auto device_key = key_from(0x20);
  ClientHandshake early(device_key);
  auto reply = early.on_reply(Bytes(kReplySize, 0));
  ASSERT_FALSE(reply);
  expect_handshake_error(reply.error(), "out of order");

  ClientHandshake twice(device_key);
  ASSERT_TRUE(twice.make_init());
  auto again = twice.make_init();
  ASSERT_FALSE(again);
  expect_handshake_error(again.error(), "out of order");
}

}  // namespace
}  // namespace pellux::proto
