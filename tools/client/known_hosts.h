// The host keys this client pinned: the identity key each host proved in the handshake when
// this device paired with it, so that a later connection to the same address that proves a
// different key is refused instead of trusted (someone else answering at that address, or a
// host that was reinstalled and must be paired again).
//
// The file `known_hosts` in the config folder (platform.h) holds one line per host:
// HOST:PORT as to_string(Endpoint) gives it, one space, the 32-byte key as 64 lower-case
// hexadecimal digits. Lines starting with "#" and empty lines are kept as they are. The file
// is rewritten whole through a temporary file beside it, so a reader never sees half of it.
// A host is pinned at pairing, or at the first authorized connection to an address that has
// no pin yet (a device paired before pins existed); `pellux-client forget` removes the pin.
//
// Threads: plain functions; two processes pinning at the same moment may lose one of the two
// new lines (the next connection pins it again), never the file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/crypto.h"
#include "endpoint.h"

namespace pellux::client {

inline constexpr std::string_view kKnownHostsFileName = "known_hosts";

// The key pinned for `endpoint`; nothing when none is. A line that cannot be read is an
// error that names the file and the line, so a damaged file is never taken for "no pin".
std::expected<std::optional<proto::crypto::PublicKey>, std::string> pinned_host_key(
    const std::filesystem::path& config_dir, const Endpoint& endpoint);

// Pins `key` for `endpoint`, replacing an earlier pin of that endpoint.
std::expected<void, std::string> pin_host_key(const std::filesystem::path& config_dir,
                                              const Endpoint& endpoint,
                                              const proto::crypto::PublicKey& key);

// Removes the pin of `endpoint`; false when there was none.
std::expected<bool, std::string> forget_host(const std::filesystem::path& config_dir,
                                             const Endpoint& endpoint);

// The check every command makes right after the handshake, before it sends anything: the
// key the host proved against the pin. Error, for a changed key: "the host at HOST:PORT
// proved a different key than the one pinned when this device paired with it (pinned host
// ID …, now …): another computer may be answering at that address. If the host was
// reinstalled, forget it with `pellux-client forget HOST:PORT` and pair again".
std::expected<void, std::string> check_host_key(const std::filesystem::path& config_dir,
                                                const Endpoint& endpoint,
                                                const proto::crypto::PublicKey& proved);

}  // namespace pellux::client
