#include "crypto/record_cipher.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "common/secure.h"
#include "crypto/crypto.h"

// AES-256-GCM comes from libgcrypt, which probes the processor once when it initialises
// and then runs AES-NI/VAES with PCLMUL (or ARMv8 CE) where present, and its constant-time
// table-free software path otherwise; nothing here selects an implementation.

namespace pellux::proto {

namespace {

constexpr std::uint64_t kLastCounter = std::numeric_limits<std::uint64_t>::max();

gcry_cipher_hd_t as_handle(void* h) { return static_cast<gcry_cipher_hd_t>(h); }

// libgcrypt 1.10.1 takes an IV of the wrong length with only a log warning and then runs
// GCM under a zero nonce, and GCM even encrypts with no IV set at all: every IV goes
// through here, so a record is never processed under anything but its own 12-byte nonce.
bool set_nonce(gcry_cipher_hd_t h, ByteView nonce) {
  if (nonce.size() != RecordCipher::kNonceSize) return false;
  return gcry_cipher_setiv(h, nonce.data(), nonce.size()) == 0;
}

// Encrypts in place (in == out) or from `in` into `out`, then writes the tag.
bool gcm_encrypt(gcry_cipher_hd_t h, ByteView nonce, const std::uint8_t* in, std::uint8_t* out,
                 std::size_t n, std::uint8_t* tag) {
  if (!set_nonce(h, nonce)) return false;
  if (n != 0) {
    gcry_error_t err = in == out ? gcry_cipher_encrypt(h, out, n, nullptr, 0)
                                 : gcry_cipher_encrypt(h, out, n, in, n);
    if (err != 0) return false;
  }
  return gcry_cipher_gettag(h, tag, RecordCipher::kTagSize) == 0;
}

gcry_cipher_hd_t open_gcm(std::span<const std::uint8_t, 32> key) {
  crypto::init();
  gcry_cipher_hd_t h = nullptr;
  gcry_error_t err = gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0);
  if (err == 0) err = gcry_cipher_setkey(h, key.data(), key.size());
  if (err != 0) {
    // Only a broken library or exhausted memory gets here; a cipher without a key must not
    // exist, and the constructor has no way to report it.
    std::fprintf(stderr, "record cipher: aes-gcm setup: %s\n", gcry_strerror(err));
    std::abort();
  }
  return h;
}

ProtoError encrypt_failed() { return ProtoError::protocol("aes-gcm encrypt"); }

}  // namespace

RecordCipher::RecordCipher(std::span<const std::uint8_t, 32> key) : handle_(open_gcm(key)) {}

RecordCipher::~RecordCipher() {
  gcry_cipher_close(as_handle(handle_));  // wipes the key schedule and the GHASH key
}

RecordCipher::RecordCipher(RecordCipher&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), counter_(other.counter_) {}

RecordCipher& RecordCipher::operator=(RecordCipher&& other) noexcept {
  if (this != &other) {
    gcry_cipher_close(as_handle(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
    counter_ = other.counter_;
  }
  return *this;
}

std::expected<void, ProtoError> RecordCipher::next_nonce(ByteArray<12>& nonce) {
  // 2^64 - 1 is never used, so the counter itself cannot wrap and repeat a nonce.
  if (counter_ == kLastCounter) return std::unexpected(ProtoError::protocol("nonce space exhausted"));
  put_u32_be(nonce.data(), 0);
  put_u64_be(nonce.data() + 4, counter_);
  ++counter_;
  return {};
}

std::expected<Bytes, ProtoError> RecordCipher::seal(ByteView plaintext) {
  ByteArray<12> nonce;
  if (auto ok = next_nonce(nonce); !ok) return std::unexpected(ok.error());
  const std::size_t n = plaintext.size();
  if (n > kMaxPlaintext || handle_ == nullptr) return std::unexpected(encrypt_failed());
  // One allocation and no copy: libgcrypt encrypts from the caller's plaintext straight
  // into the new buffer. The buffer grows a piece at a time, so the zero-fill that
  // std::vector insists on lands in the first-level cache just before libgcrypt overwrites
  // it, instead of being one more pass over the whole record. GCM takes any number of calls
  // whose lengths are multiples of the block size before the last.
  constexpr std::size_t kPiece = 16 * 1024;
  Bytes out;
  out.reserve(n + kTagSize);
  auto h = as_handle(handle_);
  if (!set_nonce(h, nonce)) return std::unexpected(encrypt_failed());
  for (std::size_t done = 0; done < n;) {
    std::size_t len = std::min(kPiece, n - done);
    out.resize(done + len);
    if (gcry_cipher_encrypt(h, out.data() + done, len, plaintext.data() + done, len) != 0) {
      return std::unexpected(encrypt_failed());
    }
    done += len;
  }
  out.resize(n + kTagSize);
  if (gcry_cipher_gettag(h, out.data() + n, kTagSize) != 0) return std::unexpected(encrypt_failed());
  return out;
}

std::expected<void, ProtoError> RecordCipher::seal_in_place(std::span<std::uint8_t> buf,
                                                            std::span<std::uint8_t, kTagSize> tag) {
  ByteArray<12> nonce;
  if (auto ok = next_nonce(nonce); !ok) return std::unexpected(ok.error());
  if (buf.size() > kMaxPlaintext || handle_ == nullptr) return std::unexpected(encrypt_failed());
  if (!gcm_encrypt(as_handle(handle_), nonce, buf.data(), buf.data(), buf.size(), tag.data())) {
    return std::unexpected(encrypt_failed());
  }
  return {};
}

std::expected<void, ProtoError> RecordCipher::start_open(ByteView body) {
  ByteArray<12> nonce;
  if (auto ok = next_nonce(nonce); !ok) return std::unexpected(ok.error());
  // Bodies between GCM's own limit and kMaxBody would fail inside libgcrypt all the same;
  // refusing them here spares allocating the plaintext first.
  if (body.size() < kTagSize || body.size() > kMaxBody || body.size() - kTagSize > kMaxPlaintext ||
      handle_ == nullptr) {
    return std::unexpected(ProtoError::decrypt());
  }
  if (!set_nonce(as_handle(handle_), nonce)) return std::unexpected(ProtoError::decrypt());
  return {};
}

std::expected<Bytes, ProtoError> RecordCipher::open(ByteView body) {
  if (auto ok = start_open(body); !ok) return std::unexpected(ok.error());
  const std::size_t n = body.size() - kTagSize;
  auto h = as_handle(handle_);
  // libgcrypt hashes and decrypts the ciphertext in one pass; the plaintext stays in this
  // buffer until gcry_cipher_checktag (a constant-time comparison) has accepted the tag,
  // and is wiped unread when it did not.
  Bytes out(n);
  bool ok = n == 0 || gcry_cipher_decrypt(h, out.data(), n, body.data(), n) == 0;
  ok = ok && gcry_cipher_checktag(h, body.data() + n, kTagSize) == 0;
  if (!ok) {
    secure_wipe(out.data(), out.size());
    return std::unexpected(ProtoError::decrypt());
  }
  return out;
}

std::expected<std::optional<std::uint8_t>, ProtoError> RecordCipher::open_split(ByteView body,
                                                                              Bytes& rest) {
  rest.clear();
  if (auto ok = start_open(body); !ok) return std::unexpected(ok.error());
  const std::size_t n = body.size() - kTagSize;
  auto h = as_handle(handle_);
  // The first block goes to a block of its own and the rest straight behind its last 15
  // bytes (GCM takes calls of whole blocks before the last), so nothing moves afterwards.
  // As in open(), nothing of a body whose tag fails leaves here.
  ByteArray<16> head{};
  const std::size_t first = std::min(n, head.size());
  rest.resize(n == 0 ? 0 : n - 1);
  bool ok = first == 0 || gcry_cipher_decrypt(h, head.data(), first, body.data(), first) == 0;
  if (ok && n > first) {
    ok = gcry_cipher_decrypt(h, rest.data() + (first - 1), n - first, body.data() + first,
                             n - first) == 0;
  }
  ok = ok && gcry_cipher_checktag(h, body.data() + n, kTagSize) == 0;
  if (!ok) {
    secure_wipe(head.data(), head.size());
    secure_wipe(rest.data(), rest.size());
    rest.clear();
    return std::unexpected(ProtoError::decrypt());
  }
  if (first > 1) std::memcpy(rest.data(), head.data() + 1, first - 1);
  if (n == 0) return std::nullopt;
  const std::uint8_t front = head[0];
  secure_wipe(head.data(), head.size());
  return front;
}

std::expected<Bytes, ProtoError> RecordCipher::seal_with_nonce_for_testing(
    std::span<const std::uint8_t, 32> key, ByteView nonce, ByteView plaintext) {
  if (nonce.size() != kNonceSize) return std::unexpected(ProtoError::protocol("nonce length"));
  RecordCipher cipher(key);
  Bytes out(plaintext.size() + kTagSize);
  if (!gcm_encrypt(as_handle(cipher.handle_), nonce, plaintext.data(), out.data(),
                   plaintext.size(), out.data() + plaintext.size())) {
    return std::unexpected(encrypt_failed());
  }
  return out;
}

}  // namespace pellux::proto
