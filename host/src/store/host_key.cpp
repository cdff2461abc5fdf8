/*
 * Turns a 32-byte seed, read from a protected file or freshly drawn, into the host's identity, and
 * signs the paired-device list with a key derived from that same seed. load_key and is_marked read
 * through read_plaintext, whose failure kind decides whether load_key may replace the file or must
 * give up. Both writers end in replace_key_file, which keeps the blob on disk in step with
 * whatever it refers to elsewhere. Writing the marked form switches the list check on: until
 * load_key reports the marker, check_paired_list accepts any stored signature.
 */
#include "store/host_key.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/encoding.h"
#include "common/secure.h"
#include "handshake/digits.h"
#include "handshake/labels.h"
#include "os/private_file.h"
#include "store/json_text.h"

namespace pellux::host::store {

namespace {

namespace crypto = proto::crypto;

// Every blob form (a DPAPI blob, a Linux keyring reference or file blob) is far smaller.
constexpr std::size_t kMaxKeyFile = 64u << 10;
constexpr std::uint8_t kMarker = 1;

std::filesystem::path key_path(const std::filesystem::path& folder) {
  return folder / kKeyFileName;
}

// Missing and Unusable both let load_key write a new seed, while Unavailable makes it return an
// error and leave the file alone. `reason` is empty for Missing.
struct ReadFailure {
  enum class Kind { Missing, Unusable, Unavailable } kind;
  std::string reason;
};

// The unprotected content of host.key, or why there is none.
std::expected<proto::SecretBytes, ReadFailure> read_plaintext(const std::filesystem::path& folder,
                                                              const KeyProtection& protection) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present, and a failed query
  // gives a type other than not_found instead of throwing. Only a proven absence therefore becomes
  // Missing.
  const auto type = std::filesystem::symlink_status(key_path(folder), ec).type();
  if (type == std::filesystem::file_type::not_found) {
    return std::unexpected(ReadFailure{ReadFailure::Kind::Missing, {}});
  }
  // A file that is there but cannot be read now (permissions, I/O) is not ours to replace.
  auto blob = os::read_file(key_path(folder), kMaxKeyFile);
  if (!blob) return std::unexpected(ReadFailure{ReadFailure::Kind::Unavailable, blob.error()});
  auto plaintext = protection.unprotect(blob->view());
  if (!plaintext) {
    return std::unexpected(ReadFailure{plaintext.error().kind == os::UnprotectError::Kind::Unavailable
                                           ? ReadFailure::Kind::Unavailable
                                           : ReadFailure::Kind::Unusable,
                                       plaintext.error().text});
  }
  return std::move(*plaintext);
}

// Protects `plaintext` and replaces host.key with it. Afterwards exactly one blob is in use:
// the new one when the file was written (the replaced one is forgotten), else the old one.
std::expected<void, std::string> replace_key_file(
    const std::filesystem::path& folder, proto::ByteView plaintext, const KeyProtection& protection,
    const std::optional<proto::SecretBytes>& old_blob) {
  auto blob = protection.protect(plaintext);
  if (!blob) return std::unexpected(blob.error());
  // The old blob must stay usable until this write succeeds, so nothing it refers to is released
  // before. On failure the new blob is the orphan and is forgotten instead.
  auto written = os::write_file_atomic(key_path(folder), blob->view(), os::Private::yes);
  if (!written) {
    protection.forget(blob->view());
    return written;
  }
  // If protecting yields the same bytes as before, old and new blob share what they refer to, and
  // forgetting the old one would release what the file just written needs.
  if (old_blob && !std::ranges::equal(old_blob->view(), blob->view()))
    protection.forget(old_blob->view());
  return {};
}

}  // namespace

// key_ is declared first and so initialised first; the two texts are derived from the member
// because the parameter has already been moved from.
HostKey::HostKey(crypto::Ed25519Key key)
    : key_(std::move(key)),
      host_id_(proto::fingerprint_digits(key_.public_key())),
      fingerprint_(fingerprint_text(key_.public_key())) {}

HostKey HostKey::from_seed(std::span<const std::uint8_t, kSeedSize> seed) {
  return HostKey(crypto::Ed25519Key::from_seed(seed));
}

std::string fingerprint_text(proto::ByteView public_key) {
  const crypto::Hash256 digest = crypto::sha256(public_key);
  // Two digits per byte keep leading zeros: bytes 0x0A 0x05 print as "0A05". Eight bytes give 16
  // digits and three hyphens, 19 characters in all.
  return fmt::format("{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}", digest[0], digest[1],
                     digest[2], digest[3], digest[4], digest[5], digest[6], digest[7]);
}

// The declared move operations suppress implicit copying, so a second holder is rebuilt from the
// seed, which gives the same host ID and fingerprint.
HostKey HostKey::copy() const { return from_seed(key_.seed().span()); }

std::expected<LoadedKey, std::string> load_key(const std::filesystem::path& folder,
                                               const KeyProtection& protection) {
  auto plaintext = read_plaintext(folder, protection);
  if (plaintext && plaintext->size() >= kSeedSize) {
    // The size test comes first, so the byte at index 32 is read only when it exists. A 40-byte
    // plaintext still yields a key but is unmarked, whatever that byte holds.
    const bool marked = plaintext->size() == kSeedSize + 1 && plaintext->data()[kSeedSize] == kMarker;
    return LoadedKey{
        HostKey::from_seed(std::span<const std::uint8_t, kSeedSize>(plaintext->data(), kSeedSize)),
        marked};
  }
  // A plaintext that is too short holds a value and has no error to ask for, hence the first test.
  // It falls through to a new seed, as Missing and Unusable do.
  if (!plaintext && plaintext.error().kind == ReadFailure::Kind::Unavailable) {
    return std::unexpected(fmt::format(
        "{} cannot be unlocked now ({}); it is kept as it is, so that this computer keeps its "
        "host ID and paired devices",
        kKeyFileName, plaintext.error().reason));
  }
  proto::SecretArray<kSeedSize> seed;
  crypto::random_bytes(seed.span());
  HostKey key = HostKey::from_seed(seed.span());
  // Failures are ignored: the new key serves this run, and the next start makes another.
  // Whatever the unusable old file refers to is left alone: what could not be read is not
  // ours to delete.
  (void)replace_key_file(folder, seed.span(), protection, std::nullopt);
  return LoadedKey{std::move(key), false};
}

std::expected<HostKey, std::string> load_or_create(const std::filesystem::path& folder,
                                                   const KeyProtection& protection) {
  auto loaded = load_key(folder, protection);
  if (!loaded) return std::unexpected(loaded.error());
  return std::move(loaded->key);
}

bool is_marked(const std::filesystem::path& folder, const KeyProtection& protection) {
  auto plaintext = read_plaintext(folder, protection);
  return plaintext && plaintext->size() == kSeedSize + 1 && plaintext->data()[kSeedSize] == kMarker;
}

std::expected<void, std::string> write_marked(const std::filesystem::path& folder,
                                              const HostKey& key, const KeyProtection& protection) {
  proto::SecretBytes plaintext(kSeedSize + 1);
  const auto& seed = key.signing_key().seed();
  std::copy(seed.data(), seed.data() + kSeedSize, plaintext.data());
  plaintext.data()[kSeedSize] = kMarker;
  // The replaced blob is released only when it is one of ours (it unprotects).
  std::optional<proto::SecretBytes> old_blob;
  // Must run before the replacement, which overwrites the only copy of the old blob. The
  // unprotected result is dropped at once; its success alone matters. If reading or unprotecting
  // fails, old_blob stays empty and nothing is forgotten.
  if (auto blob = os::read_file(key_path(folder), kMaxKeyFile);
      blob && protection.unprotect(blob->view())) {
    old_blob = std::move(*blob);
  }
  return replace_key_file(folder, plaintext.view(), protection, old_blob);
}

// This text is what gets signed, so changing its key order, spacing or escaping would make every
// stored signature mismatch. One permanent device with key "ab" and name "PC" gives
// [{"public_key":"ab","name":"PC","expires_at":null}]. The order of the devices counts too.
std::string trusted_list_text(const std::vector<TrustedClient>& trusted) {
  std::string out = "[";
  for (std::size_t i = 0; i < trusted.size(); ++i) {
    if (i != 0) out += ',';
    out += "{\"public_key\":";
    append_json_string(out, trusted[i].public_key);
    out += ",\"name\":";
    append_json_string(out, trusted[i].name);
    out += ",\"expires_at\":";
    append_json_optional(out, trusted[i].expires_at);
    out += '}';
  }
  out += ']';
  return out;
}

std::string list_signature(const HostKey& key, const std::vector<TrustedClient>& trusted) {
  const auto& seed = key.signing_key().seed();
  // The label ahead of the seed ties the derived key to this one use, so the seed itself never
  // serves directly as the HMAC key.
  proto::SecretBytes keyed(proto::kPairedListLabel.size() + kSeedSize);
  std::copy(proto::kPairedListLabel.begin(), proto::kPairedListLabel.end(), keyed.data());
  std::copy(seed.data(), seed.data() + kSeedSize, keyed.data() + proto::kPairedListLabel.size());
  crypto::Hash256 list_key = crypto::sha256(keyed.view());
  // Wiped as soon as the hash is taken, since the buffer holds a full copy of the seed.
  keyed.wipe();
  const crypto::Hash256 mac =
      crypto::hmac_sha256(list_key, proto::as_bytes(trusted_list_text(trusted)));
  proto::secure_wipe(list_key.data(), list_key.size());
  return proto::hex_lower(mac);
}

bool check_paired_list(const Settings& settings, const HostKey& key, bool marked) {
  if (!marked) return false;
  const std::string expected = list_signature(key, settings.trusted);
  // Comparing sizes first gives equal_ct inputs of equal length. A marked key with an empty
  // trusted_mac, as when the settings lack that entry, is 0 against 64 characters and counts as
  // changed, even for an empty list.
  const bool same =
      settings.trusted_mac.size() == expected.size() &&
      crypto::equal_ct(proto::as_bytes(settings.trusted_mac), proto::as_bytes(expected));
  return !same;
}

}  // namespace pellux::host::store
