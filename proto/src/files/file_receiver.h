// Receives the files a client sends into the user's Downloads folder: offers (kind 41),
// chunks (kind 42) and completions (kind 43), answered with FileResult records (kind 44).
//
// One receiver per connection, used by the session thread only. Chunks of different
// transfers may interleave; chunks of one transfer are appended in arrival order.
//
// A transfer is received into a partial file of its own in the same folder, hidden and named
// as such (".pellux-partial-<16 hex digits>.part"), which carries the origin mark before its
// first byte. Only a complete transfer is renamed to its final name, the first free one of
// "name.ext", "name 2.ext", ... at that moment, and never over an existing file. So a file
// under its real name in Downloads is always whole and marked; what a crash or a kill cuts
// off stays a partial file, which remove_stale_partials deletes at the next start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "files/os_file.h"
#include "msg/file_records.h"

namespace pellux::proto {

// The receiver's user-visible messages; the host supplies them in the user's language.
enum class FileText {
  CouldNotReceive,  // "Couldn’t receive this file"
  CouldNotCreate,   // "Couldn’t create the file"
  Incomplete,       // "The file is incomplete"
};

// The English texts above, exactly.
std::string english_file_text(FileText text);

using FileTextFn = std::function<std::string(FileText)>;

// A transfer that abort_all ended, for the caller to refuse towards the client.
struct AbortedTransfer {
  std::string id;
  std::string name;  // the file name the transfer had been given in the folder
  bool operator==(const AbortedTransfer&) const = default;
};

inline constexpr std::string_view kPartialPrefix = ".pellux-partial-";
inline constexpr std::string_view kPartialSuffix = ".part";

// Whether `name` is one of the receiver's partial file names.
bool is_partial_name(std::string_view name);

// Deletes the partial files (regular files only, links are left alone) that an earlier run
// left in `folder`; returns how many. Run at start-up, before any session can receive.
std::size_t remove_stale_partials(const std::filesystem::path& folder);

class FileReceiver {
 public:
  static constexpr std::uint64_t kMaxSize = 68'719'476'736;  // 64 GiB
  static constexpr std::size_t kMaxActive = 8;
  static constexpr std::size_t kIdLength = 36;  // bytes of transfer id in front of each chunk

  // `folder` is the Downloads folder, created with its parents at the first offer.
  explicit FileReceiver(std::filesystem::path folder, FileTextFn text = english_file_text);
  // Ends like abort_all: no partial file stays behind.
  ~FileReceiver();
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  // nullopt: accepted, the partial file exists empty (and marked) and no reply is due.
  // Otherwise a refusal (ok false) carrying the offered id and name: CouldNotReceive for a
  // size over kMaxSize, an id already active, or kMaxActive transfers active; CouldNotCreate
  // when no partial file could be created. The file is to get sanitize_name of the offered
  // name ("file" when that is empty), numbered "name 2.ext", "name 3.ext", ... at done while
  // the name is taken.
  std::optional<FileResult> offer(const FileOffer& offer);

  // The first kIdLength bytes name the transfer (read as UTF-8, ill-formed bytes replaced),
  // the rest are its next bytes. Short payloads and unknown ids are ignored; a chunk that
  // would go past the offered size, or a write error, fails the transfer, which done then
  // reports.
  void chunk(ByteView payload);

  // nullopt for an unknown id. A transfer that got exactly its size is renamed to its final
  // name and reported {id, final file name, ok true} (CouldNotCreate when no final name could
  // be taken); otherwise its partial file is deleted and {id, name, ok false, Incomplete}
  // returned.
  std::optional<FileResult> done(const FileDone& done);

  // Ends every transfer, deleting its partial file (an error of the deletion is ignored);
  // returns them in the order they were offered, with the names they were to get.
  std::vector<AbortedTransfer> abort_all();

 private:
  struct IncomingFile {
    std::string id;
    std::string name;               // the cleaned name it is to get, UTF-8
    std::filesystem::path partial;  // where its bytes go until done
    OsFile file;
    std::uint64_t size = 0;
    std::uint64_t received = 0;
    bool failed = false;
  };

  FileResult refusal(const FileOffer& offer, FileText text) const;
  IncomingFile* find(std::string_view id);

  std::filesystem::path folder_;
  FileTextFn text_;
  std::vector<IncomingFile> active_;  // at most kMaxActive, in offer order
};

}  // namespace pellux::proto
