// The host's long-term Ed25519 identity key, kept in host.key in the data folder, and the
// values derived from it: the host ID, the fingerprint and the paired-list signature.
//
// host.key holds the protected form (key_protection.h) of this plaintext:
//   bytes 0..31  the Ed25519 secret seed (RFC 8032 private key)
//   byte  32     optional marker 1: the paired-list signature is in force ("marked")
// Exactly 33 bytes ending in 1 is marked; 32 bytes is unmarked (a first start); a longer
// plaintext uses its first 32 bytes as the seed.
//
// Start-up runs the paired-list check with these pieces:
//   auto [key, marked] = *load_key(folder);   // an error stops start-up
//   if (check_paired_list(settings, key, marked)) {
//     log("paired-device list was changed outside Pellux Remote: removing all paired devices");
//     settings.trusted.clear();
//   }
//   if (!marked) write_marked(folder, key);   // a mismatch is no tampering then
//   save(folder, settings, key);              // in every case
//
// Every copy of the seed outside Ed25519Key lives in wiped memory and is wiped as soon as it
// is no longer needed.
//
// Thread-safety: HostKey is immutable after construction and may be shared by all
// connection threads. The file functions are reentrant; callers serialise writers of the
// same folder (start-up runs before other threads; save runs under the settings lock).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "crypto/crypto.h"
#include "store/key_protection.h"
#include "store/settings.h"

namespace pellux::host::store {

inline constexpr std::string_view kKeyFileName = "host.key";
inline constexpr std::size_t kSeedSize = 32;

class HostKey {
 public:
  static HostKey from_seed(std::span<const std::uint8_t, kSeedSize> seed);
  // Another holder of the same key (a second owner, such as the settings store's).
  HostKey copy() const;

  HostKey(HostKey&&) noexcept = default;
  HostKey& operator=(HostKey&&) noexcept = default;

  const proto::crypto::Ed25519Key& signing_key() const { return key_; }
  const proto::crypto::PublicKey& public_key() const { return key_.public_key(); }
  // Twelve decimal digits in three groups of four ("1234 5678 9012").
  const std::string& host_id() const { return host_id_; }
  // "89AB-CDEF-0123-4567": the first 8 bytes of SHA-256(public key), upper-case hex.
  const std::string& fingerprint() const { return fingerprint_; }

 private:
  explicit HostKey(proto::crypto::Ed25519Key key);
  proto::crypto::Ed25519Key key_;
  std::string host_id_;
  std::string fingerprint_;
};

// The fingerprint text of a public key (see HostKey::fingerprint).
std::string fingerprint_text(proto::ByteView public_key);

struct LoadedKey {
  HostKey key;
  bool marked = false;  // the plaintext was exactly 33 bytes ending in the marker byte 1
};

// Reads and unprotects host.key and builds the key from its first 32 bytes. When the file is
// missing, or can never be unprotected (another user's or machine's blob, a damaged or foreign
// file) or holds fewer than 32 bytes, a new random seed is made and written protected and
// unmarked (32 bytes), replacing the old file (whatever an unusable old file refers to is left
// alone); a failure to protect or write is ignored and the new key is still returned.
//
// A file that exists but cannot be read or unprotected right now (os::UnprotectError's
// Unavailable: a locked keyring, no session bus, no answer) is never replaced: replacing it
// would give the host a new ID and lose every pairing. The error then says why:
// "host.key cannot be unlocked now (keyring: no session bus); it is kept as it is, so that this
// computer keeps its host ID and paired devices".
std::expected<LoadedKey, std::string> load_key(
    const std::filesystem::path& folder, const KeyProtection& protection = system_key_protection());

// load_key's key.
std::expected<HostKey, std::string> load_or_create(
    const std::filesystem::path& folder, const KeyProtection& protection = system_key_protection());

// Whether host.key unprotects to exactly 33 bytes ending in the marker byte 1. Any failure
// to read or unprotect counts as unmarked.
bool is_marked(const std::filesystem::path& folder,
               const KeyProtection& protection = system_key_protection());

// Writes host.key as the seed followed by the marker byte 1, protected, and then releases
// what the replaced blob held outside the file (its keyring item), if it was one of ours.
std::expected<void, std::string> write_marked(
    const std::filesystem::path& folder, const HostKey& key,
    const KeyProtection& protection = system_key_protection());

// M of the paired-list signature: the compact JSON array of the entries with exactly the keys
// public_key, name, expires_at in this order, strings JSON-escaped, expires_at an integer or
// null; "[]" when empty.
std::string trusted_list_text(const std::vector<TrustedClient>& trusted);

// trusted_mac: the 64 lower-case hex digits of HMAC-SHA256(K, M) with
// K = SHA-256(kPairedListLabel ‖ seed).
std::string list_signature(const HostKey& key, const std::vector<TrustedClient>& trusted);

// The tampering decision of start-up: true when host.key is marked and the stored
// trusted_mac is not byte for byte the signature of the stored list. Pure; the caller logs,
// empties the list and saves (see the sequence above).
bool check_paired_list(const Settings& settings, const HostKey& key, bool marked);

}  // namespace pellux::host::store
