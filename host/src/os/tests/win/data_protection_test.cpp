/*
 * Passes bytes through protect and unprotect, and checks that shortened, foreign and empty blobs
 * come back as errors.
 */
#include "os/data_protection.h"

#include <gtest/gtest.h>

namespace pellux::host::os {
namespace {

proto::Bytes view_bytes(const proto::SecretBytes& s) {
  return proto::Bytes(s.view().begin(), s.view().end());
}

TEST(DataProtection, RoundTripForTheCurrentUser) {
  proto::Bytes plaintext(33, 0x5a);
  // The differing last byte makes a lost or reordered end show up in the comparison.
  plaintext.back() = 1;
  auto blob = protect(plaintext, "Pellux Remote host key");
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_GT(blob->size(), plaintext.size());
  auto back = unprotect(blob->view());
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(view_bytes(*back), plaintext);
}

TEST(DataProtection, DamagedOrForeignBlobsAreRejected) {
  auto blob = protect(proto::Bytes(32, 7), "Pellux Remote host key");
  ASSERT_TRUE(blob);
  proto::Bytes truncated = view_bytes(*blob);
  // The subtraction needs a blob of at least 8 bytes, or the unsigned size would wrap.
  truncated.resize(truncated.size() - 8);
  auto damaged = unprotect(truncated);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, UnprotectError::Kind::Unusable);
  EXPECT_FALSE(unprotect(proto::as_bytes("PXDP\x02 a Linux file blob")));
  EXPECT_FALSE(unprotect({}));
}

}  // namespace
}  // namespace pellux::host::os
