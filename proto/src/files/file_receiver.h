// Receives the files a client sends into the user's Downloads folder: offers (kind 41),
// chunks (kind 42) and completions (kind 43), answered with FileResult records (kind 44).
//
// One receiver per connection, used by the session thread only. Chunks of different
// transfers may interleave; chunks of one transfer are appended in arrival order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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

  // nullopt: accepted, the file exists empty and no reply is due. Otherwise a refusal
  // (ok false) carrying the offered id and name: CouldNotReceive for a size over kMaxSize,
  // an id already active, or kMaxActive transfers active; CouldNotCreate when no file
  // could be created. The file gets sanitize_name of the offered name ("file" when that
  // is empty), numbered "name 2.ext", "name 3.ext", ... while the name is taken.
  std::optional<FileResult> offer(const FileOffer& offer);

  // The first kIdLength bytes name the transfer (read as UTF-8, ill-formed bytes replaced),
  // the rest are its next bytes. Short payloads and unknown ids are ignored; a chunk that
  // would go past the offered size, or a write error, fails the transfer, which done then
  // reports.
  void chunk(ByteView payload);

  // nullopt for an unknown id. A transfer that got exactly its size is marked as coming
  // from another device and reported {id, final file name, ok true}; otherwise its file is
  // deleted and {id, name, ok false, Incomplete} returned.
  std::optional<FileResult> done(const FileDone& done);

  // Ends every transfer, deleting its partial file (an error of the deletion is ignored);
  // returns them in the order they were offered.
  std::vector<AbortedTransfer> abort_all();

 private:
  struct IncomingFile {
    std::string id;
    std::string name;  // UTF-8, inside folder_
    std::filesystem::path path;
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
