// Whole-file reads and crash-safe whole-file replacement for the files of the data folder
// (settings.json, host.key).
//
// write_file_atomic writes "<name>.tmp" beside the target, flushes it to the disk and renames
// it over the target, so a reader (or the next start after a crash or power loss) sees either
// the old file or the new one, never a torn mix. A failure at any step leaves the old target
// untouched and removes the temporary file again (unless something that is not ours, such as
// a directory, stands in its way; that is left alone and reported).
//
// Private::yes creates the temporary file readable and writable by the current user only from
// the very first byte (POSIX mode 0600 at creation; on Windows a protected DACL granting the
// current user alone), and the rename carries that over to the target. The mode is never
// changed after writing, so no other account ever has a window in which it could read.
//
// Thread-safety: the functions are reentrant; two concurrent writers of the same target must
// be serialised by the caller (the settings lock does that for settings.json).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "common/bytes.h"
#include "common/secure.h"

namespace pellux::host::os {

enum class Private : bool { no, yes };

// Replaces `path` with `bytes`. Errors are short English texts naming the failing step and
// the system's reason, e.g. "create /x/settings.json.tmp: Is a directory".
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                   proto::ByteView bytes, Private mode);

// Reads a whole file of at most `max_size` bytes into wiped memory (key files may hold key
// material). A larger file is an error, so a stray huge file cannot exhaust memory.
std::expected<proto::SecretBytes, std::string> read_file(const std::filesystem::path& path,
                                                         std::size_t max_size);

}  // namespace pellux::host::os
