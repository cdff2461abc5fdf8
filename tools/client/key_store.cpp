#include "key_store.h"

#include <fmt/format.h>

#include "private_file.h"

namespace pellux::client {
namespace {

// Large enough for any sane key file, small enough that a wrong file is never read whole.
constexpr std::size_t kMaxKeyFileSize = 4096;

int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A new seed whose public key a host accepts: the host refuses the rare points its crypto
// library cannot process (about one key in 2^62), so such a seed is simply drawn again.
proto::crypto::Ed25519Key new_device_key() {
  for (;;) {
    auto key = proto::crypto::Ed25519Key::generate();
    if (proto::crypto::ed25519_is_valid_public(key.public_key())) return key;
  }
}

std::string corrupt(const std::filesystem::path& file, std::string_view reason) {
  return fmt::format(
      "device key file {} is corrupt ({}); it was left as it is: restore it from a backup, or "
      "move it away to create a new device key (hosts will then ask to pair again)",
      file.string(), reason);
}

}  // namespace

proto::SecretBytes format_device_key(const proto::SecretArray<32>& seed) {
  static constexpr char kDigits[] = "0123456789abcdef";
  proto::SecretBytes text(65);
  for (std::size_t i = 0; i < 32; ++i) {
    text.data()[2 * i] = static_cast<std::uint8_t>(kDigits[seed[i] >> 4]);
    text.data()[2 * i + 1] = static_cast<std::uint8_t>(kDigits[seed[i] & 0x0f]);
  }
  text.data()[64] = '\n';
  return text;
}

std::expected<proto::SecretArray<32>, std::string> parse_device_key(proto::ByteView text) {
  proto::ByteView rest = text.size() >= 64 ? text.subspan(64) : proto::ByteView{};
  const bool line_end_ok = rest.empty() || (rest.size() == 1 && rest[0] == '\n') ||
                           (rest.size() == 2 && rest[0] == '\r' && rest[1] == '\n');
  if (text.size() < 64 || !line_end_ok) {
    return std::unexpected(std::string("expected 64 hexadecimal digits"));
  }
  proto::SecretArray<32> seed;
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(std::string("expected 64 hexadecimal digits"));
    seed[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return seed;
}

std::expected<DeviceKey, std::string> load_or_create_device_key(
    const std::filesystem::path& config_dir) {
  const std::filesystem::path file = config_dir / kDeviceKeyFileName;
  // Two rounds at most: a second writer that lost the race to create the file reads the
  // winner's key instead.
  for (int round = 0; round < 2; ++round) {
    auto text = read_private_file(file, kMaxKeyFileSize);
    if (!text) return std::unexpected(text.error());
    if (text->has_value()) {
      auto seed = parse_device_key((*text)->view());
      if (!seed) return std::unexpected(corrupt(file, seed.error()));
      auto key = proto::crypto::Ed25519Key::from_seed(seed->span());
      if (!proto::crypto::ed25519_is_valid_public(key.public_key())) {
        return std::unexpected(corrupt(file, "its public key is one hosts refuse"));
      }
      return DeviceKey{std::move(key), file, false};
    }

    if (auto dir = ensure_private_dir(config_dir); !dir) return std::unexpected(dir.error());
    auto key = new_device_key();
    auto created = create_private_file(file, format_device_key(key.seed()).view());
    if (!created) return std::unexpected(created.error());
    if (*created) return DeviceKey{std::move(key), file, true};
  }
  return std::unexpected(fmt::format("cannot create the device key file {}", file.string()));
}

}  // namespace pellux::client
