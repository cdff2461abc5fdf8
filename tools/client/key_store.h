// The client's long-term Ed25519 device key: the identity a host pairs with and recognises
// on every later connection.
//
// It lives in the config folder (platform.h) as the file `device.key`: the key's 32-byte
// seed written as 64 lower-case hexadecimal digits and one newline. The folder is created
// owner-only on first use and the file owner-only from its creation (private_file.h).
// A file that exists but cannot be read as a key is reported and left untouched: replacing
// it would silently give the user a new identity and lose every pairing.
//
// Threads: plain functions, safe from any thread; two processes creating the key at the same
// moment end up with the same key (the second one reads the first one's file).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/secure.h"
#include "crypto/crypto.h"

namespace pellux::client {

inline constexpr std::string_view kDeviceKeyFileName = "device.key";

// The file's text for a seed: 64 lower-case hexadecimal digits and "\n".
proto::SecretBytes format_device_key(const proto::SecretArray<32>& seed);

// Reads the file's text: 64 hexadecimal digits (either case), optionally followed by one
// line end ("\n" or "\r\n"). The error is the reason, e.g. "expected 64 hexadecimal digits".
std::expected<proto::SecretArray<32>, std::string> parse_device_key(proto::ByteView text);

struct DeviceKey {
  proto::crypto::Ed25519Key key;
  std::filesystem::path file;  // where it is kept
  bool created = false;        // true when this call made a new key
};

// Loads the key from `config_dir`, creating the folder and a new key on first use.
std::expected<DeviceKey, std::string> load_or_create_device_key(
    const std::filesystem::path& config_dir);

}  // namespace pellux::client
