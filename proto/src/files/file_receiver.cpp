#include "files/file_receiver.h"

#include <algorithm>
#include <cstdint>
#include <random>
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

// 64 bits from the system's random source, as 16 hex digits: names that no two transfers of
// any run share in practice; the exclusive creation settles the rest.
std::string random_tag() {
  static thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t bits = generator();
  std::string tag(16, '0');
  for (char& c : tag) {
    c = kHex[bits & 0xf];
    bits >>= 4;
  }
  return tag;
}

}  // namespace

bool is_partial_name(std::string_view name) {
  if (!name.starts_with(kPartialPrefix) || !name.ends_with(kPartialSuffix)) return false;
  const std::string_view tag =
      name.substr(kPartialPrefix.size(), name.size() - kPartialPrefix.size() - kPartialSuffix.size());
  return tag.size() == 16 &&
         tag.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::size_t remove_stale_partials(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const std::u8string name = path.filename().u8string();
    if (!is_partial_name(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()))) {
      continue;
    }
    std::error_code type_error;
    if (!fs::is_regular_file(fs::symlink_status(path, type_error))) continue;
    remove_received(path);
    std::error_code gone_error;
    if (!fs::exists(fs::symlink_status(path, gone_error))) ++removed;
  }
  return removed;
}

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

  // The partial file: a fresh name, created exclusively, marked before its first byte, so
  // that even a file cut off by a crash carries the mark.
  OsFile file;
  fs::path partial;
  for (int attempt = 0; attempt < kCreateAttempts && !file.is_open(); ++attempt) {
    partial = folder_ / (std::string(kPartialPrefix) + random_tag() + std::string(kPartialSuffix));
    auto opened = OsFile::create_new(partial);
    if (opened) {
      file = std::move(*opened);
    } else if (opened.error() != OsFile::CreateError::Exists) {
      break;
    }
  }
  if (!file.is_open()) return refusal(offer, FileText::CouldNotCreate);
  write_mark_of_the_web(partial);  // a file system without marks still gets the file

  IncomingFile incoming;
  incoming.id = offer.id;
  incoming.name = std::move(name);
  incoming.partial = std::move(partial);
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
  if (transfer.failed || transfer.received != transfer.size) {
    remove_received(transfer.partial);
    return FileResult{transfer.id, transfer.name, false, text_(FileText::Incomplete)};
  }
  // The final name is chosen now, among the names free at this moment, and taken by a rename
  // that never replaces what appeared in the meantime.
  auto final_name = create_unique(
      split_name(transfer.name),
      [&](const std::string& candidate) { return name_taken(folder_ / path_from_utf8(candidate)); },
      [&](const std::string& candidate) {
        auto moved = rename_new(transfer.partial, folder_ / path_from_utf8(candidate));
        if (moved) return CreateOutcome::Created;
        return moved.error() == OsFile::CreateError::Exists ? CreateOutcome::Exists
                                                            : CreateOutcome::Failed;
      },
      native_name_limits().utf8_bytes);
  if (!final_name) {
    remove_received(transfer.partial);
    return FileResult{transfer.id, transfer.name, false, text_(FileText::CouldNotCreate)};
  }
  return FileResult{transfer.id, std::move(*final_name), true, std::nullopt};
}

std::vector<AbortedTransfer> FileReceiver::abort_all() {
  std::vector<AbortedTransfer> aborted;
  aborted.reserve(active_.size());
  for (IncomingFile& transfer : active_) {
    transfer.file.close();
    remove_received(transfer.partial);
    aborted.push_back({std::move(transfer.id), std::move(transfer.name)});
  }
  active_.clear();
  return aborted;
}

}  // namespace pellux::proto
