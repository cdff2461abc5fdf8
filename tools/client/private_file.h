// Owner-only folders and files for the client's secrets (its device key). One
// implementation per OS: mode bits on POSIX (folders 0700, files 0600), an explicit
// owner-only access list on Windows.
//
// Nothing here ever replaces or changes an existing file: a secret someone already holds
// stays as it is, and a problem with it is reported instead.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/secure.h"

namespace pellux::client {

// Creates one folder readable only by this user. False when something already exists at
// the path (it is left alone).
std::expected<bool, std::string> create_private_dir(const std::filesystem::path& dir);

// Creates `dir` and any missing parents, each new one owner-only. Existing folders are left
// as they are; something other than a folder in the way is an error.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// Reads a small secret file: its bytes, at most max_size + 1 of them (so a caller can tell
// an oversized file), or nullopt when there is no file. On POSIX a file that other users
// may read or write is refused, as ssh does with private keys.
std::expected<std::optional<proto::SecretBytes>, std::string> read_private_file(
    const std::filesystem::path& path, std::size_t max_size);

// Writes a new owner-only file. The bytes go to a temporary file beside it that is
// owner-only from its creation, and that file is then moved into place only if nothing
// exists there yet, so neither a reader nor a second writer ever sees a partial or
// replaced file. False when the file already existed (nothing was changed).
std::expected<bool, std::string> create_private_file(const std::filesystem::path& path,
                                                     proto::ByteView data);

}  // namespace pellux::client
