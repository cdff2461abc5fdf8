/*
 * Checks hashing, key derivation, key agreement, signatures, comparison and random bytes through
 * the public functions of crypto.h, without touching libgcrypt directly. Published vectors are
 * kept as hex text: the unhex helpers turn them into inputs, and results go back through hex() so
 * that a mismatch prints readably. Other tests use generated keys or random scalars and check
 * properties instead, such as a changed signature being refused. The tests share no state and can
 * run in any order. Several cases prove only that a call returns, since the code under test would
 * abort the whole process rather than report an error.
 */
#include "crypto/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/encoding.h"

namespace pellux::proto::crypto {
namespace {

// The fuzz build's stand-ins for the curve operations must never reach a build that is
// tested, shipped or benchmarked.
static_assert(!kFuzzingStandIns, "the fuzzing stand-ins for Ed25519 and X25519 are compiled in");

// Malformed hex is recorded as a failure quoting the text, yet the test carries on with an empty
// buffer, because EXPECT does not stop it and the helper must return a value.
Bytes unhex(std::string_view text) {
  auto bytes = hex_decode(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(Bytes{});
}

// A vector of the wrong length fails the test but stays within bounds: the copy takes the smaller
// of the two sizes, so short input leaves trailing zeros and long input is cut at N.
template <std::size_t N>
ByteArray<N> unhex_array(std::string_view text) {
  Bytes b = unhex(text);
  ByteArray<N> out{};
  EXPECT_EQ(b.size(), N) << text;
  std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
  return out;
}

// Goes through unhex_array so that a scalar gets the same length check. N appears only in the
// return type, so callers have to spell it out.
template <std::size_t N>
SecretArray<N> unhex_secret(std::string_view text) {
  auto a = unhex_array<N>(text);
  return SecretArray<N>(std::span<const std::uint8_t, N>(a));
}

std::string hex(ByteView b) { return hex_lower(b); }
// A separate overload for SecretArray, whose bytes are reached through span(); N is deduced from
// the argument here.
template <std::size_t N>
std::string hex(const SecretArray<N>& s) {
  return hex_lower(s.span());
}

// y = 2 gives x^2 = 3 / (2^2 d + 1), which has no square root modulo 2^255 - 19: these 32
// bytes are the shortest-looking string that is not a compressed Edwards point.
constexpr std::string_view kNotAPoint =
    "0200000000000000000000000000000000000000000000000000000000000000";

TEST(Sha256Test, AbcAndIncrementalAgree) {
  constexpr std::string_view kAbc =
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(hex(sha256(as_bytes("abc"))), kAbc);

  Sha256 h;
  // The empty piece in the middle must leave the state alone: "a", "" and "bc" have to give the
  // digest of "abc".
  h.update(as_bytes("a")).update(as_bytes("")).update(as_bytes("bc"));
  EXPECT_EQ(hex(h.finish()), kAbc);
  // finish() leaves the object ready for a fresh hash, not a continuation.
  h.update(as_bytes("abc"));
  // If finish() left the old state in place, this would be the digest of "abcabc" and differ from
  // kAbc.
  EXPECT_EQ(hex(h.finish()), kAbc);
}

TEST(HmacTest, Rfc4231Case2) {
  EXPECT_EQ(hex(hmac_sha256(as_bytes("Jefe"), as_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// The initialisers below are positional, and ikm, salt and info share one type, so swapping two of
// them compiles and shows up only as a wrong prk or okm.
struct HkdfCase {
  const char* name;
  Bytes ikm, salt, info;
  std::string prk, okm;
};

// Half-open range: 0x00 to 0x50 gives 80 bytes, 0x00 through 0x4f. The bounds are int because the
// end can be 0x100, which a byte cannot hold.
Bytes byte_range(int from, int to) {
  Bytes b;
  for (int i = from; i < to; ++i) b.push_back(static_cast<std::uint8_t>(i));
  return b;
}

TEST(HkdfTest, Rfc5869Sha256Cases) {
  const HkdfCase cases[] = {
      {"case 1", Bytes(22, 0x0b), unhex("000102030405060708090a0b0c"), unhex("f0f1f2f3f4f5f6f7f8f9"),
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case 2", byte_range(0x00, 0x50), byte_range(0x60, 0xb0), byte_range(0xb0, 0x100),
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e"
       "09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"case 3 (no salt, no info)", Bytes(22, 0x0b), {}, {},
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hash256 prk = hkdf_extract(c.salt, c.ikm);
    EXPECT_EQ(hex(prk), c.prk);
    // The expected text sets the length requested, two hex digits to a byte. Case 1 has 84 digits,
    // so 42 bytes: one full 32-byte block and 10 bytes of the next.
    Bytes okm(c.okm.size() / 2);
    hkdf_expand(prk, c.info, okm);
    EXPECT_EQ(hex(okm), c.okm);
  }
}

TEST(HkdfTest, ShorterOutputIsPrefixOfLonger) {
  // Lengths that end inside, and exactly at, a 32-byte block.
  Hash256 prk = hkdf_extract(as_bytes("salt"), as_bytes("ikm"));
  // Three whole blocks, longer than each length tried below; 33, for instance, takes one byte from
  // the second block.
  Bytes full(96);
  hkdf_expand(prk, as_bytes("info"), full);
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{32}, std::size_t{33},
                        std::size_t{64}}) {
    Bytes part(n);
    hkdf_expand(prk, as_bytes("info"), part);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), full.begin())) << n;
  }
}

TEST(X25519Test, Rfc7748Section52Vectors) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      // The u-coordinate's top bit is set: it must be masked, not reduced.
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& c : cases) {
    auto u = unhex_array<32>(c.u);
    EXPECT_EQ(hex(x25519(unhex_secret<32>(c.scalar), u)), c.out);
  }
}

TEST(X25519Test, Rfc7748Section52Iterations) {
  // k = u = 9; then repeatedly k, u = X25519(k, u), k.
  SecretArray<32> k;
  // Little-endian, so the value 9 is a first byte of 9 followed by zeros.
  k[0] = 9;
  ByteArray<32> u{9};
  for (int i = 1; i <= 1000; ++i) {
    // The order matters: the new value needs both old ones, and the old k must reach u before k is
    // replaced. Moving next into k first would feed the new value back as u.
    SecretArray<32> next = x25519(k, u);
    std::copy_n(k.data(), 32, u.begin());
    k = std::move(next);
    // The value after one round separates a wrong primitive from an error that shows only in later
    // rounds.
    if (i == 1) {
      EXPECT_EQ(hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519Test, Rfc7748Section61DiffieHellman) {
  auto alice = unhex_secret<32>("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  auto bob = unhex_secret<32>("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
  PublicKey alice_pub = x25519_public(alice);
  PublicKey bob_pub = x25519_public(bob);
  EXPECT_EQ(hex(alice_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  constexpr std::string_view kShared =
      "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(hex(x25519(alice, bob_pub)), kShared);
  EXPECT_EQ(hex(x25519(bob, alice_pub)), kShared);
  // The caller's scalar is clamped on a copy, never in place.
  EXPECT_EQ(hex(alice), "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
}

TEST(X25519Test, LowOrderPointGivesZeroWithoutFailing) {
  // The handshake makes no check of the shared value; the primitive must not abort on it.
  SecretArray<32> k;
  random_bytes(k.span());
  ByteArray<32> zero_point{};
  // A u-coordinate of zero gives zero for every clamped scalar, so a random k is enough; 32 zero
  // bytes print as 64 digits.
  EXPECT_EQ(hex(x25519(k, zero_point)), std::string(64, '0'));
}

struct Ed25519Case {
  const char* name;
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};

class Ed25519Rfc8032Test : public testing::TestWithParam<Ed25519Case> {};

TEST_P(Ed25519Rfc8032Test, PublicKeySignatureAndVerify) {
  const auto& c = GetParam();
  auto seed = unhex_array<32>(c.seed);
  Ed25519Key key = Ed25519Key::from_seed(seed);
  EXPECT_EQ(hex(key.public_key()), c.public_key);
  Bytes message = unhex(c.message);
  // Ed25519 signing is deterministic, with the nonce derived from the key and message, so the
  // signature can be compared byte for byte.
  Signature sig = key.sign(message);
  EXPECT_EQ(hex(sig), c.signature);
  EXPECT_TRUE(ed25519_verify(key.public_key(), message, sig));

  // Even one appended zero byte must break the signature. For Test1 this turns the empty message
  // into a one-byte one.
  Bytes longer = message;
  longer.push_back(0);
  EXPECT_FALSE(ed25519_verify(key.public_key(), longer, sig));
}

// The lambda makes each name the suffix of its test's name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Section71, Ed25519Rfc8032Test,
    testing::Values(
        Ed25519Case{"Test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
                    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                    "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        Ed25519Case{"Test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
                    "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
                    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        Ed25519Case{"Test3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
                    "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
                    "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
                    "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Ed25519Test, AnyFlippedSignatureBitFails) {
  Ed25519Key key = Ed25519Key::generate();
  const auto message = as_bytes("TH2 transcript");
  Signature sig = key.sign(message);
  // ASSERT, not EXPECT: if the untouched signature failed, every refusal in the loop would pass
  // without proving anything.
  ASSERT_TRUE(ed25519_verify(key.public_key(), message, sig));
  for (std::size_t bit = 0; bit < sig.size() * 8; ++bit) {
    Signature bad = sig;
    // Walks all 512 bits, lowest bit of each byte first: bit 13 is byte 1 with mask 0x20.
    bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(ed25519_verify(key.public_key(), message, bad)) << "bit " << bit;
  }
  // Another key's signature does not verify either.
  Ed25519Key other = Ed25519Key::generate();
  EXPECT_FALSE(ed25519_verify(other.public_key(), message, sig));
}

TEST(Ed25519Test, GeneratedKeysDifferAndRebuildFromSeed) {
  Ed25519Key a = Ed25519Key::generate();
  Ed25519Key b = Ed25519Key::generate();
  EXPECT_NE(a.public_key(), b.public_key());
  Ed25519Key again = Ed25519Key::from_seed(a.seed().span());
  EXPECT_EQ(again.public_key(), a.public_key());
  EXPECT_EQ(again.sign(as_bytes("m")), a.sign(as_bytes("m")));
}

// The valid field is the answer expected from ed25519_is_valid_public, so false also covers
// genuine curve points that it refuses.
struct PublicKeyCase {
  const char* name;
  const char* encoding;
  bool valid;
};

// Every key here also goes through ed25519_verify: libgcrypt 1.10.1 aborts the process
// when it decodes a point with a coordinate below 2^192, so a key it would choke on must
// be refused before it gets there; a regression kills this test binary.
TEST(Ed25519Test, PublicKeyValidity) {
  // Encodings are y in little-endian with the sign of x in the top bit of the last byte. Setting
  // that bit turns a final 1a into 9a, which is how the x = 2 entry becomes x = p - 2.
  const PublicKeyCase cases[] = {
      {"RFC 8032 test 1 key", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
       true},
      {"the same point with the other sign of x",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707519a", true},
      {"x = p - 2 (both coordinates wide)",
       "3126711e11ef574692935381d2cd2bbab5dd113c4010f91fd7c4dd7b12bf439a", true},
      {"y just above 2^192", "0200000000000000000000000000000000000000000000000100000000000000",
       true},
      {"not a point", kNotAPoint.data(), false},
      {"y = p, the non-canonical form of y = 0",
       "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"y = p + 1 with the sign bit",
       "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
      {"y = 1, x = 0 with the sign bit set",
       "0100000000000000000000000000000000000000000000000000000000000080", false},
      // Points on the curve that libgcrypt cannot take.
      {"identity, y = 1", "0100000000000000000000000000000000000000000000000000000000000000",
       false},
      {"y = 0", "0000000000000000000000000000000000000000000000000000000000000000", false},
      {"y = 3", "0300000000000000000000000000000000000000000000000000000000000000", false},
      {"y just above 2^191", "0200000000000000000000000000000000000000000000800000000000000000",
       false},
      {"x = 2", "3126711e11ef574692935381d2cd2bbab5dd113c4010f91fd7c4dd7b12bf431a", false},
      {"x just above 2^191", "f4c1919e9fe158a87f648d8c1015a0df40b807ce371c98b7f2579532c0698145",
       false},
  };
  Signature sig{};
  for (const auto& c : cases) {
    auto key = unhex_array<32>(c.encoding);
    EXPECT_EQ(ed25519_is_valid_public(key), c.valid) << c.name;
    // The placeholder signature must be refused for valid and invalid keys alike, so this line
    // checks that verification returns; the valid column is tested by the line above.
    EXPECT_FALSE(ed25519_verify(key, as_bytes("m"), sig)) << c.name;
  }
}

TEST(EqualCtTest, ComparesContentAndLength) {
  const Bytes a{1, 2, 3, 4};
  EXPECT_TRUE(equal_ct(a, Bytes{1, 2, 3, 4}));
  EXPECT_TRUE(equal_ct(Bytes{}, Bytes{}));
  EXPECT_FALSE(equal_ct(a, Bytes{1, 2, 3, 5}));  // last byte
  EXPECT_FALSE(equal_ct(a, Bytes{0, 2, 3, 4}));  // first byte
  EXPECT_FALSE(equal_ct(a, Bytes{1, 2, 3}));     // a prefix is not equal
}

TEST(RandomTest, FillsEveryByte) {
  // A 64-byte draw is all zero with probability 2^-512; a buffer left untouched is not.
  Bytes a(64), b(64);
  random_bytes(a);
  random_bytes(b);
  EXPECT_NE(a, Bytes(64));
  // Two draws that match would point to a source repeating its output; by chance that is as
  // unlikely as an all-zero draw.
  EXPECT_NE(a, b);
  random_bytes(std::span<std::uint8_t>{});  // an empty request is allowed
}

}  // namespace
}  // namespace pellux::proto::crypto
