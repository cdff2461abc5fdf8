// The file-transfer records (kinds 41, 43 and 44), shared by the message parsers and the
// file receiver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pellux::proto {

struct FileOffer {     // kind 41, client to host
  std::string id{};    // the transfer id, 36 characters; prefixes every chunk
  std::string name{};  // the file name the client proposes
  std::uint64_t size = 0;
  bool operator==(const FileOffer&) const = default;
};

struct FileDone {  // kind 43, client to host
  std::string id{};
  bool operator==(const FileDone&) const = default;
};

struct FileResult {  // kind 44, host to client
  std::string id{};
  std::string name{};
  bool ok = false;
  std::optional<std::string> message{};
  bool operator==(const FileResult&) const = default;
};

}  // namespace pellux::proto
