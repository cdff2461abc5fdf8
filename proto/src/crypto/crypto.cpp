#include "crypto/crypto.h"

#include <gcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace pellux::proto::crypto {

namespace {

// libgcrypt failing on a fixed, valid input (a digest, a signature with a well-formed key)
// means the library itself is broken or out of memory; nothing sensible can continue.
[[noreturn]] void fatal(const char* step, gcry_error_t err) {
  std::fprintf(stderr, "crypto: %s: %s\n", step, gcry_strerror(err));
  std::abort();
}

// Owns one s-expression; libgcrypt wipes the memory of released key expressions.
class Sexp {
 public:
  Sexp() = default;
  explicit Sexp(gcry_sexp_t s) : s_(s) {}
  ~Sexp() { gcry_sexp_release(s_); }
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  gcry_sexp_t get() const { return s_; }
  gcry_sexp_t* out() {
    gcry_sexp_release(s_);
    s_ = nullptr;
    return &s_;
  }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  gcry_sexp_t s_ = nullptr;
};

class EcContext {
 public:
  ~EcContext() { gcry_ctx_release(ctx_); }
  gcry_ctx_t get() const { return ctx_; }
  gcry_ctx_t* out() { return &ctx_; }

 private:
  gcry_ctx_t ctx_ = nullptr;
};

class Mpi {
 public:
  explicit Mpi(gcry_mpi_t m = nullptr) : m_(m) {}
  ~Mpi() { gcry_mpi_release(m_); }
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
  gcry_mpi_t get() const { return m_; }

 private:
  gcry_mpi_t m_;
};

class Point {
 public:
  Point() : p_(gcry_mpi_point_new(0)) {}
  ~Point() { gcry_mpi_point_release(p_); }
  Point(const Point&) = delete;
  Point& operator=(const Point&) = delete;
  gcry_mpi_point_t get() const { return p_; }

 private:
  gcry_mpi_point_t p_;
};

class MdHandle {
 public:
  MdHandle(int algo, unsigned flags) {
    init();
    if (auto err = gcry_md_open(&h_, algo, flags)) fatal("md open", err);
  }
  ~MdHandle() { gcry_md_close(h_); }  // gcry_md_close wipes the context, key included
  MdHandle(const MdHandle&) = delete;
  MdHandle& operator=(const MdHandle&) = delete;
  gcry_md_hd_t get() const { return h_; }

 private:
  gcry_md_hd_t h_ = nullptr;
};

void read_digest(gcry_md_hd_t h, std::uint8_t* out) {
  const unsigned char* d = gcry_md_read(h, GCRY_MD_SHA256);
  if (d == nullptr) fatal("md read", GPG_ERR_DIGEST_ALGO);
  std::memcpy(out, d, 32);
}

void clamp(std::uint8_t* scalar) {
  scalar[0] &= 248;
  scalar[31] &= 63;
  scalar[31] |= 64;
}

// Copies the 32-byte data of token `name` out of `parent`; false when it is absent or of
// another length.
bool token_bytes(gcry_sexp_t parent, const char* name, std::uint8_t* out) {
  Sexp token(gcry_sexp_find_token(parent, name, 0));
  if (!token) return false;
  std::size_t len = 0;
  const char* data = gcry_sexp_nth_data(token.get(), 1, &len);
  if (data == nullptr || len != 32) return false;
  std::memcpy(out, data, 32);
  return true;
}

// p = 2^255 - 19 in little-endian order, for the canonical-encoding check of RFC 8032
// section 5.1.3.
constexpr std::uint8_t kFieldPrime[32] = {
    0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

bool y_is_canonical(std::span<const std::uint8_t, 32> enc) {
  // y is the low 255 bits; compare with p from the most significant byte down.
  for (int i = 31; i >= 0; --i) {
    std::uint8_t b = i == 31 ? static_cast<std::uint8_t>(enc[31] & 0x7f) : enc[i];
    if (b != kFieldPrime[i]) return b < kFieldPrime[i];
  }
  return false;  // y == p
}

}  // namespace

void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_check_version("1.10.0") == nullptr) {
      std::fprintf(stderr, "crypto: libgcrypt 1.10 or newer required, found %s\n",
                   gcry_check_version(nullptr));
      std::abort();
    }
    // Secrets live in SecretArray/SecretBytes and are wiped by us; libgcrypt's locked
    // secure-memory pool is small and would make key operations fail under load.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

Hash256 sha256(ByteView data) {
  init();
  Hash256 out{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data.data(), data.size());
  return out;
}

Sha256::Sha256() {
  init();
  gcry_md_hd_t h = nullptr;
  if (auto err = gcry_md_open(&h, GCRY_MD_SHA256, 0)) fatal("md open", err);
  handle_ = h;
}

Sha256::~Sha256() { gcry_md_close(static_cast<gcry_md_hd_t>(handle_)); }

Sha256& Sha256::update(ByteView data) {
  gcry_md_write(static_cast<gcry_md_hd_t>(handle_), data.data(), data.size());
  return *this;
}

Hash256 Sha256::finish() {
  auto h = static_cast<gcry_md_hd_t>(handle_);
  Hash256 out{};
  read_digest(h, out.data());
  gcry_md_reset(h);  // ready for a new hash
  return out;
}

Hash256 hmac_sha256(ByteView key, ByteView message) {
  MdHandle md(GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC);
  if (auto err = gcry_md_setkey(md.get(), key.data(), key.size())) fatal("hmac setkey", err);
  gcry_md_write(md.get(), message.data(), message.size());
  Hash256 out{};
  read_digest(md.get(), out.data());
  return out;
}

Hash256 hkdf_extract(ByteView salt, ByteView ikm) {
  // RFC 5869 section 2.2: an absent salt is HashLen zero bytes.
  if (salt.empty()) {
    const ByteArray<32> zeros{};
    return hmac_sha256(zeros, ikm);
  }
  return hmac_sha256(salt, ikm);
}

void hkdf_expand(ByteView prk, ByteView info, std::span<std::uint8_t> out) {
  if (out.size() > 255 * 32) {
    std::fprintf(stderr, "crypto: hkdf_expand asked for %zu bytes\n", out.size());
    std::abort();
  }
  MdHandle md(GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC);
  if (auto err = gcry_md_setkey(md.get(), prk.data(), prk.size())) fatal("hmac setkey", err);
  SecretArray<32> t;  // T(i) is output key material
  std::size_t done = 0;
  for (std::uint8_t i = 1; done < out.size(); ++i) {
    if (i > 1) {
      gcry_md_reset(md.get());  // keeps the HMAC key
      gcry_md_write(md.get(), t.data(), t.size());
    }
    gcry_md_write(md.get(), info.data(), info.size());
    gcry_md_write(md.get(), &i, 1);
    read_digest(md.get(), t.data());
    std::size_t n = std::min<std::size_t>(32, out.size() - done);
    std::memcpy(out.data() + done, t.data(), n);
    done += n;
  }
}

void random_bytes(std::span<std::uint8_t> out) {
  init();
  if (!out.empty()) gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
}

SecretArray<32> x25519(const SecretArray<32>& scalar, std::span<const std::uint8_t, 32> point) {
  init();
  // gcry_ecc_mul_point takes and returns the little-endian encodings of RFC 7748 section 5
  // (the section 5.2 vectors pass unchanged). The caller's scalar stays unclamped.
  SecretArray<32> k(scalar.span());
  clamp(k.data());
  // RFC 7748: the most significant bit of the u-coordinate is ignored.
  ByteArray<32> u;
  std::memcpy(u.data(), point.data(), 32);
  u[31] &= 0x7f;
  SecretArray<32> out;
  if (auto err = gcry_ecc_mul_point(GCRY_ECC_CURVE25519, out.data(), k.data(), u.data())) {
    fatal("x25519", err);
  }
  return out;
}

PublicKey x25519_public(const SecretArray<32>& scalar) {
  static constexpr ByteArray<32> kBasePoint{9};
  auto shared = x25519(scalar, kBasePoint);
  PublicKey out;
  std::memcpy(out.data(), shared.data(), 32);
  return out;
}

Ed25519Key Ed25519Key::from_seed(std::span<const std::uint8_t, 32> seed) {
  init();
  Ed25519Key key;
  key.seed_ = SecretArray<32>(seed);
  Sexp sk;
  if (auto err = gcry_sexp_build(sk.out(), nullptr,
                                 "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))", 32,
                                 key.seed_.data())) {
    fatal("ed25519 key", err);
  }
  EcContext ctx;
  if (auto err = gcry_mpi_ec_new(ctx.out(), sk.get(), nullptr)) fatal("ed25519 context", err);
  // "q@eddsa" derives the public point from d and returns its RFC 8032 encoding.
  Mpi q(gcry_mpi_ec_get_mpi("q@eddsa", ctx.get(), 1));
  if (q.get() == nullptr) fatal("ed25519 public", GPG_ERR_NO_OBJ);
  unsigned int nbits = 0;
  const void* enc = gcry_mpi_get_opaque(q.get(), &nbits);
  if (enc == nullptr || nbits != 256) fatal("ed25519 public", GPG_ERR_INV_LENGTH);
  std::memcpy(key.public_.data(), enc, 32);
  return key;
}

Ed25519Key Ed25519Key::generate() {
  SecretArray<32> seed;
  random_bytes(seed.span());
  return from_seed(seed.span());
}

Signature Ed25519Key::sign(ByteView message) const {
  Sexp sk;
  if (auto err = gcry_sexp_build(sk.out(), nullptr,
                                 "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)(q %b)))", 32,
                                 seed_.data(), 32, public_.data())) {
    fatal("ed25519 key", err);
  }
  Sexp data;
  if (auto err = gcry_sexp_build(data.out(), nullptr,
                                 "(data(flags eddsa)(hash-algo sha512)(value %b))",
                                 static_cast<int>(message.size()), message.data())) {
    fatal("ed25519 data", err);
  }
  Sexp sig;
  if (auto err = gcry_pk_sign(sig.out(), data.get(), sk.get())) fatal("ed25519 sign", err);
  Signature out{};
  if (!token_bytes(sig.get(), "r", out.data()) || !token_bytes(sig.get(), "s", out.data() + 32)) {
    fatal("ed25519 sign", GPG_ERR_INV_LENGTH);
  }
  return out;
}

bool ed25519_is_valid_public(std::span<const std::uint8_t, 32> public_key) {
  init();
  // RFC 8032 section 5.1.3: y must be below p, x is recovered from y (there must be a
  // square root), and x = 0 with the sign bit set is refused. libgcrypt's point decoding
  // does the root; the two canonical-form rules are checked here.
  if (!y_is_canonical(public_key)) return false;
  EcContext ctx;
  if (gcry_mpi_ec_new(ctx.out(), nullptr, "Ed25519") != 0) fatal("ed25519 context", 0);
  Mpi enc(gcry_mpi_set_opaque_copy(nullptr, public_key.data(), 256));
  Point point;
  if (gcry_mpi_ec_decode_point(point.get(), enc.get(), ctx.get()) != 0) return false;
  if (!gcry_mpi_ec_curve_point(point.get(), ctx.get())) return false;
  if (public_key[31] & 0x80) {
    Mpi x(gcry_mpi_new(0));
    gcry_mpi_point_get(x.get(), nullptr, nullptr, point.get());
    if (gcry_mpi_cmp_ui(x.get(), 0) == 0) return false;
  }
  return true;
}

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, ByteView message,
                    std::span<const std::uint8_t, 64> signature) {
  if (!ed25519_is_valid_public(public_key)) return false;
  Sexp pk;
  if (gcry_sexp_build(pk.out(), nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                      32, public_key.data()) != 0) {
    return false;
  }
  Sexp data;
  if (gcry_sexp_build(data.out(), nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      static_cast<int>(message.size()), message.data()) != 0) {
    return false;
  }
  Sexp sig;
  if (gcry_sexp_build(sig.out(), nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(),
                      32, signature.data() + 32) != 0) {
    return false;
  }
  return gcry_pk_verify(sig.get(), data.get(), pk.get()) == 0;
}

bool equal_ct(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;  // lengths are public
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace pellux::proto::crypto
