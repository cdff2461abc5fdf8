#include "files/file_receiver.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "files/sanitize_name.h"
#include "files/unique_name.h"
#include "common/utf8.h"

namespace pellux::proto {
namespace {

namespace fs = std::filesystem;

// Names are UTF-8 throughout; on Windows the path turns them into UTF-16.
fs::path path_from_utf8(const std::string& name) {
  return fs::path(std::u8string(name.begin(), name.end()));
}

// A file, folder or link of that name (even a dangling link) makes the name taken. When
// the name cannot be examined it counts as free and the exclusive creation decides.
bool name_taken(const fs::path& path) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(path, ec).type();
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

}  // namespace

std::string english_file_text(FileText text) {
  switch (text) {
    case FileText::CouldNotReceive:
      return "Couldn\u2019t receive this file";
    case FileText::CouldNotCreate:
      return "Couldn\u2019t create the file";
    case FileText::Incomplete:
      return "The file is incomplete";
  }
  return {};
}

FileReceiver::FileReceiver(fs::path folder, FileTextFn text)
    : folder_(std::move(folder)), text_(text ? std::move(text) : FileTextFn(english_file_text)) {}

FileReceiver::~FileReceiver() { abort_all(); }

FileResult FileReceiver::refusal(const FileOffer& offer, FileText text) const {
  return FileResult{offer.id, offer.name, false, text_(text)};
}

FileReceiver::IncomingFile* FileReceiver::find(std::string_view id) {
  auto it = std::find_if(active_.begin(), active_.end(),
                         [&](const IncomingFile& f) { return f.id == id; });
  return it == active_.end() ? nullptr : &*it;
}

std::optional<FileResult> FileReceiver::offer(const FileOffer& offer) {
  if (offer.size > kMaxSize || find(offer.id) != nullptr || active_.size() >= kMaxActive) {
    return refusal(offer, FileText::CouldNotReceive);
  }

  std::error_code ignored;  // a folder that cannot be made shows up as a failed creation
  fs::create_directories(folder_, ignored);

  std::string name = sanitize_name(offer.name);
  if (name.empty()) name = "file";
  const NameParts parts = split_name(name);

  OsFile file;
  auto created = create_unique(
      parts,
      [&](const std::string& candidate) { return name_taken(folder_ / path_from_utf8(candidate)); },
      [&](const std::string& candidate) {
        auto opened = OsFile::create_new(folder_ / path_from_utf8(candidate));
        if (opened) {
          file = std::move(*opened);
          return CreateOutcome::Created;
        }
        return opened.error() == OsFile::CreateError::Exists ? CreateOutcome::Exists
                                                             : CreateOutcome::Failed;
      },
      native_name_limits().utf8_bytes);
  if (!created) return refusal(offer, FileText::CouldNotCreate);

  IncomingFile incoming;
  incoming.id = offer.id;
  incoming.path = folder_ / path_from_utf8(*created);
  incoming.name = std::move(*created);
  incoming.file = std::move(file);
  incoming.size = offer.size;
  active_.push_back(std::move(incoming));
  return std::nullopt;
}

void FileReceiver::chunk(ByteView payload) {
  if (payload.size() < kIdLength) return;
  IncomingFile* transfer = find(utf8_lossy(as_text(payload.first(kIdLength))));
  if (transfer == nullptr) return;
  const ByteView data = payload.subspan(kIdLength);
  // received never exceeds size, so the subtraction cannot wrap.
  if (transfer->failed || data.size() > transfer->size - transfer->received) {
    transfer->failed = true;
    return;
  }
  if (!transfer->file.write_all(data)) {
    transfer->failed = true;
    return;
  }
  transfer->received += data.size();
}

std::optional<FileResult> FileReceiver::done(const FileDone& done) {
  auto it = std::find_if(active_.begin(), active_.end(),
                         [&](const IncomingFile& f) { return f.id == done.id; });
  if (it == active_.end()) return std::nullopt;
  IncomingFile transfer = std::move(*it);
  active_.erase(it);

  transfer.file.close();
  if (!transfer.failed && transfer.received == transfer.size) {
    write_mark_of_the_web(transfer.path);  // a file system without marks still gets the file
    return FileResult{transfer.id, transfer.name, true, std::nullopt};
  }
  std::error_code ignored;
  fs::remove(transfer.path, ignored);
  return FileResult{transfer.id, transfer.name, false, text_(FileText::Incomplete)};
}

std::vector<AbortedTransfer> FileReceiver::abort_all() {
  std::vector<AbortedTransfer> aborted;
  aborted.reserve(active_.size());
  for (IncomingFile& transfer : active_) {
    transfer.file.close();
    std::error_code ignored;
    fs::remove(transfer.path, ignored);
    aborted.push_back({std::move(transfer.id), std::move(transfer.name)});
  }
  active_.clear();
  return aborted;
}

}  // namespace pellux::proto
