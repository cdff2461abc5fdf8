// The file system calls of the receiver (files_posix.cpp, files_win.cpp): exclusive
// creation of a write-only file, and the mark that tells the desktop a file came from
// elsewhere.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace pellux::proto {

// An open, write-only file; closed when the object ends.
class OsFile {
 public:
  enum class CreateError {
    Exists,  // a file, folder or link of that name is already there
    Other,
  };

  // Creates `path`, failing if anything of that name exists (never opens or follows what
  // is there). POSIX: O_CREAT|O_EXCL|O_CLOEXEC, mode 0644 less the umask. Windows:
  // CreateFileW with CREATE_NEW.
  static std::expected<OsFile, CreateError> create_new(const std::filesystem::path& path);

  OsFile() = default;
  OsFile(OsFile&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }
  OsFile& operator=(OsFile&& other) noexcept;
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;
  ~OsFile() { close(); }

  bool is_open() const { return handle_ != kInvalid; }
  // Appends every byte, repeating short and interrupted writes; false on an error.
  bool write_all(ByteView data);
  void close();

 private:
  using Native = std::intptr_t;           // an fd on POSIX, a HANDLE on Windows
  static constexpr Native kInvalid = -1;  // also INVALID_HANDLE_VALUE
  explicit OsFile(Native handle) : handle_(handle) {}
  Native handle_ = kInvalid;
};

// Renames `from` to `to` only if nothing of that name exists there, atomically: an existing
// file, folder or link is never replaced (Exists). POSIX: renameat2 with RENAME_NOREPLACE,
// or link and unlink on a file system without it. Windows: MoveFileExW without
// MOVEFILE_REPLACE_EXISTING. Alternate data streams and extended attributes move with the file.
std::expected<void, OsFile::CreateError> rename_new(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);

// Deletes a file the receiver made, with its mark (best effort, errors ignored).
void remove_received(const std::filesystem::path& file);

// Windows: the Zone.Identifier alternate data stream that Windows reads for files from the
// internet (zone 3), exactly these 26 bytes.
inline constexpr std::string_view kZoneIdentifier = "[ZoneTransfer]\r\nZoneId=3\r\n";
// Linux: the extended attribute in which browsers record where a download came from
// (freedesktop.org's common extended attributes), naming this product as the origin.
inline constexpr std::string_view kOriginAttribute = "user.xdg.origin.url";
inline constexpr std::string_view kOriginUrl = "pellux-remote:";

// Marks a received file as coming from another device; false when the file system cannot
// hold the mark (FAT volumes have no streams, some Linux file systems no user attributes).
bool write_mark_of_the_web(const std::filesystem::path& file);
// What write_mark_of_the_web stores on this OS: kZoneIdentifier on Windows, kOriginUrl
// (in kOriginAttribute) on Linux.
std::string_view mark_of_the_web_content();
// The mark's content as written above, or nullopt when there is none.
std::optional<std::string> read_mark_of_the_web(const std::filesystem::path& file);

}  // namespace pellux::proto
