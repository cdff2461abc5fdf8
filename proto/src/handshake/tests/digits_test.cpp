/*
 * Pins the exact texts of the session digits and the host ID. The formatters are tried with chosen
 * numbers at the edges of their ranges, and the hashing functions with fixed inputs whose digits
 * are known beforehand.
 */
#include "handshake/digits.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "test_support.h"

namespace pellux::proto {
namespace {

using testing::key_from;
using testing::unhex_array;

// The last two cases exceed six digits and keep only the low ones: 4,294,967,295 modulo 1,000,000
// is 967,295.
TEST(SasTest, SixDigitsWithLeadingZeros) {
  const struct {
    std::uint32_t n;
    const char* text;
  } cases[] = {
      {0, "000 000"},     {7, "000 007"},         {4'217, "004 217"},
      {999'999, "999 999"}, {1'000'000, "000 000"}, {4'294'967'295u, "967 295"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_sas(c.n), c.text) << c.n;
}

// Covers label, hash, byte order and modulo together; a change to any of them would alter these
// digits.
TEST(SasTest, DigitsOfKnownTranscripts) {
  // TH2 values found by make_vectors.py whose SAS hash gives N = 7 and N = 999,999, and
  // the TH2 of its handshake vector.
  const struct {
    const char* th2;
    const char* sas;
  } cases[] = {
      {"8be8c52d6cca10a5123552da132355944ec454830a9ffcaa1fc36c7dfd30c431", "000 007"},
      {"2d289200b05aedef325196b0c90c0d6900e3da2156cd4600a3ffc3e93de5a14a", "999 999"},
      {"6efee31e8b9d624d3dedd3343de4c7771a661af5ca53a75ec3925ac5f6785d54", "829 933"},
  };
  for (const auto& c : cases) EXPECT_EQ(sas_digits(unhex_array<32>(c.th2)), c.sas) << c.th2;
}

// The low twelve digits of 2^64 - 1 begin with a zero, which must survive the modulo.
TEST(FingerprintTest, TwelveDigitsInGroupsOfFour) {
  const struct {
    std::uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0000 0000 0000"},
      {7, "0000 0000 0007"},
      {999'999'999'999ULL, "9999 9999 9999"},
      {1'000'000'000'000ULL, "0000 0000 0000"},
      {18'446'744'073'709'551'615ULL, "0737 0955 1615"},  // 2^64 - 1
  };
  for (const auto& c : cases) EXPECT_EQ(format_fingerprint(c.n), c.text) << c.n;
}

TEST(FingerprintTest, HostIdOfAKnownKey) {
  // make_vectors.py: SHA-256 of the public key of seed 00..1f.
  EXPECT_EQ(fingerprint_digits(key_from(0x00).public_key()), "4853 3008 9804");
}

}  // namespace
}  // namespace pellux::proto
