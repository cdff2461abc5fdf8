#include "crypto/crypto.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION) && (defined(_WIN32) || !defined(__clang__))
#error "the fuzzing stand-ins for Ed25519 and X25519 are for the clang fuzz build only"
#endif

namespace pellux::proto::crypto {

namespace {

// libgcrypt failing on a fixed, valid input (a digest, a signature with a well-formed key)
// means the library itself is broken or out of memory; nothing sensible can continue.
[[noreturn]] void fatal(const char* step, gcry_error_t err) {
  std::fprintf(stderr, "crypto: %s: %s\n", step, gcry_strerror(err));
  std::abort();
}

// Owns one s-expression. libgcrypt zeroes a released expression only when it lives in its
// secure memory, which init() turns off, so a private-key expression is released as soon
// as the operation is done; its MPIs (the hashed scalar) are wiped by libgcrypt itself.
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
  gcry_mpi_t* out() {
    gcry_mpi_release(m_);
    m_ = nullptr;
    return &m_;
  }

 private:
  gcry_mpi_t m_;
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
// another length. (Unused by the fuzz build's stand-in signatures.)
[[maybe_unused]] bool token_bytes(gcry_sexp_t parent, const char* name, std::uint8_t* out) {
  Sexp token(gcry_sexp_find_token(parent, name, 0));
  if (!token) return false;
  std::size_t len = 0;
  const char* data = gcry_sexp_nth_data(token.get(), 1, &len);
  if (data == nullptr || len != 32) return false;
  std::memcpy(out, data, 32);
  return true;
}

// libgcrypt 1.10.1 aborts the whole process ("mulm_25519: different sizes") when it
// decodes an Ed25519 public key whose x or y coordinate is below 2^192: the value then has
// fewer than four 64-bit limbs (both the Linux and the Windows builds use 64-bit limbs)
// and its field multiplication refuses it with a fatal log_bug instead of an error. Such
// keys arrive from the network (a client device key), so they are refused before
// libgcrypt sees them. A genuine key has a coordinate that small with probability 2^-62.
constexpr unsigned kMinCoordinateBits = 192;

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

#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)

// The fuzz build's stand-ins for the curve operations, which cost 1.8 ms a handshake and
// would keep the fuzzer from the parsing and state code behind them. They keep what that
// code relies on: the two sides of a key agreement get the same secret, a signature
// verifies only for its key and message, and a peer's key still goes through the real
// ed25519_is_valid_public. They protect nothing (anyone can compute them) and exist only
// with FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION, which only the fuzz build defines.
namespace {

PublicKey stand_in_public(const SecretArray<32>& scalar) {
  SecretArray<32> k(scalar.span());
  clamp(k.data());
  Sha256 h;
  h.update(as_bytes("pellux fuzzing x25519 public")).update(ByteView(k.data(), 32));
  PublicKey out = h.finish();
  out[31] &= 0x7f;
  return out;
}

Signature stand_in_signature(std::span<const std::uint8_t, 32> public_key, ByteView message) {
  Sha256 h;
  h.update(as_bytes("pellux fuzzing ed25519")).update(public_key).update(message);
  const Hash256 first = h.finish();
  const Hash256 second = sha256(first);
  Signature out{};
  std::memcpy(out.data(), first.data(), 32);
  std::memcpy(out.data() + 32, second.data(), 32);
  return out;
}

}  // namespace

SecretArray<32> x25519(const SecretArray<32>& scalar, std::span<const std::uint8_t, 32> point) {
  // Symmetric in the two public values: x25519(a, pub(b)) == x25519(b, pub(a)).
  const PublicKey mine = stand_in_public(scalar);
  ByteArray<32> theirs;
  std::memcpy(theirs.data(), point.data(), 32);
  theirs[31] &= 0x7f;
  const bool mine_first = std::lexicographical_compare(mine.begin(), mine.end(), theirs.begin(), theirs.end());
  Sha256 h;
  h.update(as_bytes("pellux fuzzing x25519"))
      .update(mine_first ? ByteView(mine) : ByteView(theirs))
      .update(mine_first ? ByteView(theirs) : ByteView(mine));
  const Hash256 digest = h.finish();
  return SecretArray<32>(std::span<const std::uint8_t, 32>(digest));
}

PublicKey x25519_public(const SecretArray<32>& scalar) { return stand_in_public(scalar); }

#else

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

#endif  // FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION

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
#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
  return stand_in_signature(public_, message);
#else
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
#endif
}

namespace {
bool is_valid_public_point(std::span<const std::uint8_t, 32> public_key);
}  // namespace

bool ed25519_is_valid_public(std::span<const std::uint8_t, 32> public_key) {
#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
  // Fuzz inputs mostly carry the same key (the seeds' own): the last answer is kept, so
  // the check's three modular exponentiations run once per distinct key.
  thread_local PublicKey last_key{};
  thread_local bool last_answer = false, known = false;
  if (known && std::equal(last_key.begin(), last_key.end(), public_key.begin())) return last_answer;
  std::copy(public_key.begin(), public_key.end(), last_key.begin());
  last_answer = is_valid_public_point(public_key);
  known = true;
  return last_answer;
#else
  return is_valid_public_point(public_key);
#endif
}

namespace {

bool is_valid_public_point(std::span<const std::uint8_t, 32> public_key) {
  init();
  // RFC 8032 section 5.1.3 decoding, on plain modular arithmetic (the key is public, so
  // nothing here needs to be constant-time). libgcrypt's own Edwards decoding is not used:
  // see kMinCoordinateBits.
  const bool sign = (public_key[31] & 0x80) != 0;
  ByteArray<32> be;  // y, big-endian, sign bit cleared
  for (std::size_t i = 0; i < 32; ++i) be[i] = public_key[31 - i];
  be[0] &= 0x7f;
  Mpi y;
  if (gcry_mpi_scan(y.out(), GCRYMPI_FMT_USG, be.data(), be.size(), nullptr) != 0) return false;

  Mpi p(gcry_mpi_set_ui(nullptr, 1));
  gcry_mpi_mul_2exp(p.get(), p.get(), 255);
  gcry_mpi_sub_ui(p.get(), p.get(), 19);
  if (gcry_mpi_cmp(y.get(), p.get()) >= 0) return false;  // non-canonical y

  // d = -121665 / 121666 mod p
  Mpi d(gcry_mpi_new(0)), t(gcry_mpi_new(0));
  Mpi c121666(gcry_mpi_set_ui(nullptr, 121666)), c121665(gcry_mpi_set_ui(nullptr, 121665));
  gcry_mpi_invm(t.get(), c121666.get(), p.get());
  gcry_mpi_mulm(d.get(), c121665.get(), t.get(), p.get());
  gcry_mpi_sub(d.get(), p.get(), d.get());

  // x^2 = (y^2 - 1) / (d y^2 + 1)
  Mpi one(gcry_mpi_set_ui(nullptr, 1)), y2(gcry_mpi_new(0)), u(gcry_mpi_new(0)),
      v(gcry_mpi_new(0)), x2(gcry_mpi_new(0)), e(gcry_mpi_new(0));
  gcry_mpi_mulm(y2.get(), y.get(), y.get(), p.get());
  gcry_mpi_subm(u.get(), y2.get(), one.get(), p.get());
  gcry_mpi_mulm(v.get(), d.get(), y2.get(), p.get());
  gcry_mpi_addm(v.get(), v.get(), one.get(), p.get());
  gcry_mpi_sub_ui(e.get(), p.get(), 2);
  gcry_mpi_powm(t.get(), v.get(), e.get(), p.get());  // 1/v (v is never 0: d is a non-square)
  gcry_mpi_mulm(x2.get(), u.get(), t.get(), p.get());

  if (gcry_mpi_cmp_ui(x2.get(), 0) == 0) {
    // x = 0: only y = 1 and y = -1 get here. The encoding is valid without the sign bit,
    // but the coordinate is below kMinCoordinateBits all the same.
    return false;
  }
  // Euler's criterion: x^2 must be a square.
  gcry_mpi_sub_ui(e.get(), p.get(), 1);
  gcry_mpi_rshift(e.get(), e.get(), 1);
  gcry_mpi_powm(t.get(), x2.get(), e.get(), p.get());
  if (gcry_mpi_cmp_ui(t.get(), 1) != 0) return false;

  // The root: x = x2^((p+3)/8), times sqrt(-1) = 2^((p-1)/4) when that squares to -x2.
  Mpi x(gcry_mpi_new(0));
  gcry_mpi_add_ui(e.get(), p.get(), 3);
  gcry_mpi_rshift(e.get(), e.get(), 3);
  gcry_mpi_powm(x.get(), x2.get(), e.get(), p.get());
  gcry_mpi_mulm(t.get(), x.get(), x.get(), p.get());
  if (gcry_mpi_cmp(t.get(), x2.get()) != 0) {
    Mpi two(gcry_mpi_set_ui(nullptr, 2)), i(gcry_mpi_new(0));
    gcry_mpi_sub_ui(e.get(), p.get(), 1);
    gcry_mpi_rshift(e.get(), e.get(), 2);
    gcry_mpi_powm(i.get(), two.get(), e.get(), p.get());
    gcry_mpi_mulm(x.get(), x.get(), i.get(), p.get());
  }
  if (gcry_mpi_test_bit(x.get(), 0) != static_cast<int>(sign)) gcry_mpi_sub(x.get(), p.get(), x.get());

  return gcry_mpi_get_nbits(x.get()) > kMinCoordinateBits &&
         gcry_mpi_get_nbits(y.get()) > kMinCoordinateBits;
}

}  // namespace

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, ByteView message,
                    std::span<const std::uint8_t, 64> signature) {
  if (!ed25519_is_valid_public(public_key)) return false;
#if defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
  // memcmp, not equal_ct: the fuzzer watches its arguments and so can learn a signature
  // that verifies, which takes it on to the code behind the check.
  const Signature expected = stand_in_signature(public_key, message);
  return std::memcmp(expected.data(), signature.data(), expected.size()) == 0;
#else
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
#endif
}

bool equal_ct(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;  // lengths are public
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace pellux::proto::crypto
