#include "crypto/record_cipher.h"

#include <gtest/gtest.h>

namespace pellux::proto {
namespace {

TEST(RecordCipherTest, RoundTrip) {
  ByteArray<32> key{1};
  RecordCipher a(key), b(key);
  auto sealed = a.seal(as_bytes("hello"));
  ASSERT_TRUE(sealed);
  auto opened = b.open(*sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(as_text(*opened), "hello");
}

}  // namespace
}  // namespace pellux::proto
