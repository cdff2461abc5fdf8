/*
 * Exercises the record cipher against published AES-256-GCM vectors, figures for client
 * implementers, and its own round trips. A key and a 64-bit counter drive each cipher: the counter
 * forms the nonce, and both sealing and opening advance it, so two ends agree only while they
 * handle the same records in the same order. Most tests therefore pair a sealer with an opener and
 * watch the counters as well as the bytes. The one-shot hook that takes an explicit nonce serves
 * as the reference for what the counter-driven calls should produce. Tampering, short bodies,
 * counter exhaustion and moves are covered at the end.
 */
#include "crypto/record_cipher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/encoding.h"
#include "crypto/crypto.h"

namespace pellux::proto {
namespace {

// As a counter value this means exhausted: the last record that can be sealed uses kMax - 1.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Malformed hex is recorded as a failure and yields empty bytes, so the test goes on. A fatal
// ASSERT cannot be used here because it needs a function returning void.
Bytes unhex(std::string_view text) {
  auto bytes = hex_decode(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(Bytes{});
}

ByteArray<32> key_from_hex(std::string_view text) {
  Bytes b = unhex(text);
  ByteArray<32> key{};
  EXPECT_EQ(b.size(), key.size());
  // The size check above does not stop the test, so the copy is bounded by the shorter of the two
  // lengths. A short key leaves zero bytes at its end.
  std::copy_n(b.begin(), std::min(b.size(), key.size()), key.begin());
  return key;
}

// Deterministic filler: 7, 38, 69 and so on, modulo 256. Because 31 is odd the values repeat only
// after 256 bytes, so swapped or repeated cipher blocks within that span would show up in a
// comparison.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return b;
}

// Builds the expected nonce independently of the cipher: bytes 0 to 3 stay zero and the counter
// fills bytes 4 to 11, most significant first. Counter 1 gives eleven zero bytes and then 01.
ByteArray<12> counter_nonce(std::uint64_t counter) {
  ByteArray<12> nonce{};
  put_u64_be(nonce.data() + 4, counter);
  return nonce;
}

// One direction of a connection: the peer's sealing cipher and our opening cipher.
class RecordCipherPair : public testing::Test {
 protected:
  RecordCipherPair() : sender_(key_), receiver_(key_) {}

  static ByteArray<32> random_key() {
    ByteArray<32> k;
    crypto::random_bytes(k);
    return k;
  }

  // Must stay declared before the two ciphers: members are initialised in declaration order, and
  // both constructors read this key.
  ByteArray<32> key_ = random_key();
  RecordCipher sender_;
  RecordCipher receiver_;
};

// McGrew and Viega, "The Galois/Counter Mode of Operation", test cases 13-15 (AES-256,
// 96-bit IV, no associated data). 13 and 14 use the all-zero IV, which is exactly the
// record nonce of counter 0, so they run through seal() itself.
TEST(RecordCipherVectors, McGrewViegaCases13And14AtCounterZero) {
  const ByteArray<32> zero_key{};
  struct Case {
    const char* name;
    Bytes plaintext;
    std::string sealed;
  };
  const Case cases[] = {
      {"case 13", {}, "530f8afbc74536b9a963b4f1c4cb738b"},
      {"case 14", Bytes(16, 0), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cipher per case puts the counter back at 0, which these vectors depend on.
    RecordCipher sealer(zero_key);
    auto sealed = sealer.seal(c.plaintext);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(hex_lower(*sealed), c.sealed);

    RecordCipher opener(zero_key);
    auto opened = opener.open(unhex(c.sealed));
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, c.plaintext);
  }
}

TEST(RecordCipherVectors, McGrewViegaCase15) {
  auto key = key_from_hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  Bytes plaintext = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6"
      "b525b16aedf5aa0de657ba637b391aafd255");
  // This IV begins with cafebabe, while a record nonce begins with four zero bytes. No counter
  // value can produce it, so the vector has to go through the hook.
  auto sealed =
      RecordCipher::seal_with_nonce_for_testing(key, unhex("cafebabefacedbaddecaf888"), plaintext);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(hex_lower(*sealed),
            "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1"
            "056828838c5f61e6393ba7a0abcc9f662898015ad"
            "b094dac5d93471bdec1a502270e3cc6c");
}

TEST(RecordCipherVectors, NonceIsFourZeroBytesThenBigEndianCounter) {
  // A byte-order or offset mistake in the nonce shows up as a mismatch with plain GCM.
  auto key = key_from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Bytes plaintext = pattern(40);
  // 0x0102030405060708 has eight different bytes, so any reordering changes the nonce;
  // 0xff00000000000000 sets only the top byte, and kMax - 1 is the last usable counter.
  for (std::uint64_t counter : {std::uint64_t{1}, std::uint64_t{0x0102030405060708},
                                std::uint64_t{0xff00000000000000}, kMax - 1}) {
    RecordCipher cipher(key);
    cipher.set_counter_for_testing(counter);
    auto sealed = cipher.seal(plaintext);
    ASSERT_TRUE(sealed);
    auto expected = RecordCipher::seal_with_nonce_for_testing(key, counter_nonce(counter), plaintext);
    ASSERT_TRUE(expected);
    EXPECT_EQ(*sealed, *expected) << std::hex << counter;
  }
}

TEST(RecordCipherVectors, ExamplesGivenToClientImplementers) {
  // The same figures appear in the protocol documentation of the record layer.
  auto key = key_from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  struct Case {
    std::uint64_t counter;
    std::string_view plaintext;
    std::string body;
  };
  // A body is the ciphertext followed by the 16-byte tag, so "hello" takes 5 + 16 = 21 bytes and
  // the empty text exactly 16.
  const Case cases[] = {
      {1, "hello", "7db3d3902b668586cf2edee656e1ea5fe36d7bf3d1"},
      {0x0102030405060708, "", "4f2ee1cb89cef0a899ac0c62daa4d443"},
  };
  for (const auto& c : cases) {
    RecordCipher sealer(key), opener(key);
    sealer.set_counter_for_testing(c.counter);
    opener.set_counter_for_testing(c.counter);
    EXPECT_EQ(hex_lower(sealer.seal(as_bytes(c.plaintext)).value()), c.body);
    EXPECT_EQ(as_text(opener.open(unhex(c.body)).value()), c.plaintext);
  }
}

TEST(RecordCipherVectors, TestHookRefusesNonceOfWrongLength) {
  // libgcrypt would run these under a zero nonce instead of failing.
  const ByteArray<32> key{};
  for (std::size_t len : {0, 8, 11, 13, 16}) {
    auto sealed = RecordCipher::seal_with_nonce_for_testing(key, Bytes(len, 1), as_bytes("x"));
    ASSERT_FALSE(sealed) << len;
    EXPECT_EQ(sealed.error(), ProtoError::protocol("nonce length"));
  }
}

TEST_F(RecordCipherPair, RoundTripAcrossSizes) {
  // 16 KiB and its neighbours exercise the piecewise copy-and-encrypt inside seal().
  for (std::size_t n : {0, 1, 15, 16, 17, 16383, 16384, 16385, 3 * 16384 + 5, 65536}) {
    SCOPED_TRACE(n);
    const Bytes plaintext = pattern(n);
    // Read before sealing, since seal() moves the counter on and the reference below needs the
    // value this record used.
    const std::uint64_t counter = sender_.counter();
    auto sealed = sender_.seal(plaintext);
    ASSERT_TRUE(sealed);
    ASSERT_EQ(sealed->size(), n + RecordCipher::kTagSize);
    auto whole = RecordCipher::seal_with_nonce_for_testing(key_, counter_nonce(counter), plaintext);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*sealed, *whole);  // piecewise equals one-shot GCM
    auto opened = receiver_.open(*sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plaintext);
  }
}

TEST_F(RecordCipherPair, OpenSplitGivesTheFirstByteAndTheRest) {
  // Sizes around GCM's 16-byte blocks, where the first block and the rest are decrypted
  // into different places.
  RecordCipher whole_receiver(key_);
  // Both receivers open every record once, which keeps their counters level with the sender's.
  // Skipping one of them for a size would make its later opens fail.
  for (std::size_t n : {0, 1, 2, 15, 16, 17, 31, 32, 33, 1000}) {
    SCOPED_TRACE(n);
    const Bytes plaintext = pattern(n);
    const Bytes sealed = sender_.seal(plaintext).value();
    EXPECT_EQ(whole_receiver.open(sealed).value(), plaintext);
    Bytes rest{9, 9, 9};  // replaced, not appended to
    auto first = receiver_.open_split(sealed, rest);
    ASSERT_TRUE(first) << first.error().text();
    // The result has two layers: an error when opening fails, and an empty optional when it
    // succeeds on an empty plaintext, which has no first byte to return.
    if (n == 0) {
      EXPECT_FALSE(first->has_value());
      EXPECT_TRUE(rest.empty());
    } else {
      ASSERT_TRUE(first->has_value());
      EXPECT_EQ(**first, plaintext[0]);
      EXPECT_EQ(rest, Bytes(plaintext.begin() + 1, plaintext.end()));
    }
  }
}

TEST_F(RecordCipherPair, OpenSplitOfATamperedBodyFailsWithNothingKept) {
  // The 40-byte plaintext seals to 56 bytes: offset 0 lies in the first block, 20 in the second
  // (16 to 31), and 55 is the last byte of the tag.
  for (std::size_t at : {std::size_t{0}, std::size_t{20}, std::size_t{40 + 15}}) {
    SCOPED_TRACE(at);
    RecordCipher sender(key_);
    RecordCipher receiver(key_);
    Bytes sealed = sender.seal(pattern(40)).value();
    sealed[at] ^= 0x01;  // the first block, a later one, the tag
    Bytes rest;
    auto first = receiver.open_split(sealed, rest);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), ProtoError::decrypt());
    EXPECT_TRUE(rest.empty());
    // The failed open still used up counter 0.
    EXPECT_EQ(receiver.counter(), 1u);
  }
  Bytes rest;
  // One byte less than a tag, so there cannot be a valid body.
  EXPECT_EQ(receiver_.open_split(Bytes(15, 0), rest).error(), ProtoError::decrypt());
}

TEST_F(RecordCipherPair, SealInPlaceMatchesSeal) {
  RecordCipher twin(key_);
  const Bytes plaintext = pattern(1000);
  // Repeating the round shows that seal_in_place() advances the counter just as seal() does;
  // otherwise the second body would already differ.
  for (int i = 0; i < 3; ++i) {
    auto sealed = sender_.seal(plaintext);
    ASSERT_TRUE(sealed);
    Bytes buf = plaintext;
    ByteArray<16> tag{};
    ASSERT_TRUE(twin.seal_in_place(buf, tag));
    // The in-place call returns the tag separately. Placing it after the ciphertext gives the
    // layout that seal() returns and open() expects.
    append(buf, tag);
    EXPECT_EQ(buf, *sealed);
    auto opened = receiver_.open(buf);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plaintext);
  }
  EXPECT_EQ(twin.counter(), 3u);
}

TEST_F(RecordCipherPair, SamePlaintextTwiceGivesDifferentBodies) {
  auto first = sender_.seal(as_bytes("ping"));
  auto second = sender_.seal(as_bytes("ping"));
  ASSERT_TRUE(first && second);
  // The counters 0 and 1 give different nonces, so equal plaintexts do not reveal themselves as
  // equal bodies.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(sender_.counter(), 2u);
  // Each opens only in its own turn.
  EXPECT_EQ(as_text(receiver_.open(*first).value()), "ping");
  EXPECT_EQ(as_text(receiver_.open(*second).value()), "ping");
}

TEST_F(RecordCipherPair, TagOnlyBodyOpensToEmpty) {
  auto sealed = sender_.seal({});
  ASSERT_TRUE(sealed);
  ASSERT_EQ(sealed->size(), 16u);
  auto opened = receiver_.open(*sealed);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

// Each length below the tag size gives the same error as a failed tag check and costs one counter
// step, so the receiver ends at 16.
TEST_F(RecordCipherPair, ShortBodyFailsAndSpendsItsCounter) {
  for (std::size_t n = 0; n < 16; ++n) {
    const std::uint64_t before = receiver_.counter();
    auto opened = receiver_.open(Bytes(n, 0));
    ASSERT_FALSE(opened) << n;
    EXPECT_EQ(opened.error(), ProtoError::decrypt());
    EXPECT_EQ(opened.error().text(), "decryption failed");
    EXPECT_EQ(receiver_.counter(), before + 1);
  }
}

TEST(RecordCipherTamper, AnyFlippedBitFailsAndTheStreamStaysBroken) {
  ByteArray<32> key;
  crypto::random_bytes(key);
  const Bytes plaintext = pattern(20);
  // Seal record 0 once and the next record (counter 1) once.
  RecordCipher sender(key);
  const Bytes record0 = sender.seal(plaintext).value();
  const Bytes record1 = sender.seal(plaintext).value();

  // The record is 20 + 16 = 36 bytes, hence 288 single-bit changes, covering ciphertext and tag
  // alike.
  for (std::size_t bit = 0; bit < record0.size() * 8; ++bit) {
    SCOPED_TRACE(bit);
    // Each flip needs its own receiver at counter 0; a shared one would reject later records
    // merely for being out of step.
    RecordCipher receiver(key);
    Bytes bad = record0;
    // Bit 163, for example, is byte 20 with mask 0x08, inside the first byte of the tag.
    bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    auto opened = receiver.open(bad);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), ProtoError::decrypt());
    EXPECT_EQ(receiver.counter(), 1u);
    // No resynchronisation: the untouched record 0 no longer opens (its nonce is spent)...
    EXPECT_FALSE(receiver.open(record0));
    // ...and neither does record 1, because the receiver is now at counter 2.
    EXPECT_FALSE(receiver.open(record1));
  }
}

TEST(RecordCipherTamper, WrongKeyOrWrongDirectionFails) {
  ByteArray<32> key_a, key_b;
  crypto::random_bytes(key_a);
  crypto::random_bytes(key_b);
  RecordCipher sealer(key_a);
  RecordCipher wrong_key(key_b);
  auto sealed = sealer.seal(as_bytes("hello"));
  ASSERT_TRUE(sealed);
  EXPECT_FALSE(wrong_key.open(*sealed));

  // A receiver one record ahead (a lost or replayed record) fails too.
  RecordCipher ahead(key_a);
  // The record was sealed at counter 0 but is opened here under the nonce of counter 1, so the tag
  // does not match even though the key is right.
  ahead.set_counter_for_testing(1);
  EXPECT_FALSE(ahead.open(*sealed));
}

TEST(RecordCipherLimits, LastNonceIsSealedThenTheSpaceIsExhausted) {
  ByteArray<32> key;
  crypto::random_bytes(key);
  RecordCipher sender(key), receiver(key);
  // Starts one step before the end, so a single record reaches the limit on both sides.
  sender.set_counter_for_testing(kMax - 1);
  receiver.set_counter_for_testing(kMax - 1);

  auto last = sender.seal(as_bytes("last"));
  ASSERT_TRUE(last);
  EXPECT_EQ(sender.counter(), kMax);
  EXPECT_EQ(as_text(receiver.open(*last).value()), "last");

  const ProtoError exhausted = ProtoError::protocol("nonce space exhausted");
  auto refused = sender.seal(as_bytes("one more"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), exhausted);
  EXPECT_EQ(refused.error().text(), "protocol: nonce space exhausted");
  EXPECT_EQ(sender.counter(), kMax);  // never wraps to 0

  Bytes buf(4);
  ByteArray<16> tag{};
  auto refused_in_place = sender.seal_in_place(buf, tag);
  ASSERT_FALSE(refused_in_place);
  EXPECT_EQ(refused_in_place.error(), exhausted);
  // The refusal has to come before any encryption, because a caller's buffer is overwritten in
  // place and could not be restored.
  EXPECT_EQ(buf, Bytes(4));  // left untouched

  // Opening the last record brought the receiver to kMax too, so it reports exhaustion and not a
  // decryption failure.
  auto refused_open = receiver.open(*last);
  ASSERT_FALSE(refused_open);
  EXPECT_EQ(refused_open.error(), exhausted);
}

TEST(RecordCipherLifetime, MovedCipherKeepsKeyAndCounter) {
  ByteArray<32> key;
  crypto::random_bytes(key);
  RecordCipher sender(key), receiver(key);
  ASSERT_TRUE(sender.seal(as_bytes("a")));
  // From here on only the moved-to cipher is used. It must carry on at counter 1, since restarting
  // at 0 would reuse a nonce under the same key.
  RecordCipher moved(std::move(sender));
  EXPECT_EQ(moved.counter(), 1u);
  auto second = moved.seal(as_bytes("b")).value();

  // A temporary cipher with the same key reproduces record 0, which brings the receiver to counter
  // 1, where the record sealed by the moved cipher belongs.
  ASSERT_TRUE(receiver.open(RecordCipher(key).seal(as_bytes("a")).value()));
  RecordCipher assigned(ByteArray<32>{});
  // The target was built with a different key and counter 0, so the open below succeeds only if
  // the assignment replaced both.
  assigned = std::move(receiver);
  EXPECT_EQ(as_text(assigned.open(second).value()), "b");
}

}  // namespace
}  // namespace pellux::proto
