#include "handshake/digits.h"

#include "crypto/crypto.h"
#include "handshake/labels.h"

namespace pellux::proto {
namespace {

// Writes the `count` low decimal digits of n, leading zeros kept, with a space before
// every group of `group` digits after the first.
std::string grouped_digits(std::uint64_t n, int count, int group) {
  std::string digits(static_cast<std::size_t>(count), '0');
  for (int i = count - 1; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0 && i % group == 0) out += ' ';
    out += digits[static_cast<std::size_t>(i)];
  }
  return out;
}

}  // namespace

std::string format_sas(std::uint32_t n) { return grouped_digits(n % 1'000'000, 6, 3); }

std::string sas_digits(std::span<const std::uint8_t, 32> th2) {
  crypto::Sha256 h;
  h.update(as_bytes(kSasLabel)).update(th2);
  const crypto::Hash256 d = h.finish();
  return format_sas(get_u32_be(d.data()));
}

std::string format_fingerprint(std::uint64_t n) {
  return grouped_digits(n % 1'000'000'000'000ULL, 12, 4);
}

std::string fingerprint_digits(ByteView input) {
  const crypto::Hash256 d = crypto::sha256(input);
  return format_fingerprint(get_u64_be(d.data()));
}

}  // namespace pellux::proto
