// pellux-client send-file: one file transfer. FileOffer (kind 41) with a fresh UUID as its
// id, the file in chunks of 64 KiB (kind 42, each behind the 36-byte id), FileDone (kind 43),
// then the host's FileResult (kind 44).
//
// A host answers an accepted offer with nothing and a refused one with a FileResult at once;
// it also refuses in the middle of a transfer (its user switched receiving off). So the
// result is looked for between chunks, and the transfer stops at the first one.
#include <fstream>

#include <fmt/format.h>

#include "command_support.h"
#include "msg/codec.h"
#include "session_commands.h"
#include "uuid.h"

namespace pellux::client {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kChunkData = 64 * 1024;
// How far the client reads ahead of the wire; beyond it, it waits for the writer. Enough to
// keep a fast link busy, small enough that a large file is never held in memory.
constexpr std::uint64_t kMaxQueuedBytes = 8 * 1024 * 1024;
constexpr std::uint64_t kProgressFrom = 1024 * 1024;  // smaller files need no progress lines

std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string mib(std::uint64_t bytes) {
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

using MaybeResult = std::expected<std::optional<proto::FileResult>, std::string>;

// A FileResult for this transfer, waiting up to `wait`; results for other ids are dropped.
MaybeResult look_for_result(Connection& c, const std::string& id, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::max(std::chrono::milliseconds(0),
                               std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()));
    auto polled = c.poll_for(proto::MessageKind::FileResult, left);
    if (!polled) return std::unexpected(polled.error());
    if (!*polled) return std::optional<proto::FileResult>{};
    auto result = proto::parse<proto::FileResult>((*polled)->payload);
    if (!result) return std::unexpected("unreadable file result: " + result.error());
    if (result->id == id) return std::optional<proto::FileResult>{std::move(*result)};
  }
}

// Waits until at most `limit` bytes are queued for the wire, watching for the result
// meanwhile. A queue that does not shrink within the reply time-out means the host stopped
// reading, and ends the transfer.
MaybeResult drain_to(Connection& c, const std::string& id, std::uint64_t limit) {
  auto last_progress = std::chrono::steady_clock::now();
  std::uint64_t queued = c.queued_bytes();
  for (;;) {
    auto result = look_for_result(c, id, queued > limit ? 20ms : 0ms);
    if (!result || *result) return result;
    const std::uint64_t now_queued = c.queued_bytes();
    if (now_queued <= limit) return result;
    const auto now = std::chrono::steady_clock::now();
    if (now_queued < queued) {
      last_progress = now;
    } else if (now - last_progress >= c.timeouts().reply) {
      return std::unexpected(fmt::format("the host stopped taking data ({} bytes waiting for {})",
                                         now_queued, seconds_text(c.timeouts().reply)));
    }
    queued = now_queued;
  }
}

std::expected<void, std::string> report(const proto::FileResult& result,
                                        const std::filesystem::path& path, std::uint64_t size,
                                        std::ostream& out) {
  if (!result.ok) {
    return std::unexpected("the computer refused the file: " +
                           result.message.value_or("(no reason given)"));
  }
  out << fmt::format("Sent {} ({} bytes); the computer saved it as “{}”.\n", path.string(), size,
                     result.name);
  return {};
}

}  // namespace

std::expected<void, std::string> run_send_file(const CommandLine& line, std::ostream& out,
                                               std::ostream& err) {
  const std::filesystem::path& path = line.send_path;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return std::unexpected(fmt::format("{} is not a file", path.string()));
  }
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(fmt::format("cannot read {}: {}", path.string(), ec.message()));
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(fmt::format("cannot open {}", path.string()));
  const std::string name = line.send_as.value_or(utf8_of(path.filename()));

  auto session = open_authorized(line, err);
  if (!session) return std::unexpected(session.error());
  Connection& c = *session->connection;

  const std::string id = new_uuid_v4();
  c.send(proto::MessageKind::FileOffer,
         proto::to_bytes(proto::to_json(proto::FileOffer{.id = id, .name = name, .size = size})));

  const bool show_progress = size >= kProgressFrom;
  int shown_tenths = 0;
  std::uint64_t sent = 0;
  while (sent < size) {
    // Between chunks: a refusal stops the transfer, and a full queue waits for the wire.
    auto early = drain_to(c, id, kMaxQueuedBytes);
    if (!early) return std::unexpected(early.error());
    if (*early) return report(**early, path, size, out);

    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkData, size - sent));
    proto::Bytes chunk(kUuidTextSize + n);
    std::copy(id.begin(), id.end(), chunk.begin());
    file.read(reinterpret_cast<char*>(chunk.data() + kUuidTextSize), static_cast<std::streamsize>(n));
    if (static_cast<std::size_t>(file.gcount()) != n) {
      // The offer announced the size; a shorter file would only end as "incomplete".
      return std::unexpected(fmt::format("{} became shorter while it was being sent", path.string()));
    }
    c.send(proto::MessageKind::FileChunk, std::move(chunk));
    sent += n;
    if (show_progress && static_cast<int>(sent * 10 / size) > shown_tenths) {
      shown_tenths = static_cast<int>(sent * 10 / size);
      err << fmt::format("sent {} of {} ({}%)\n", mib(sent), mib(size), shown_tenths * 10);
    }
  }
  c.send(proto::MessageKind::FileDone, proto::to_bytes(proto::to_json(proto::FileDone{.id = id})));

  // The reply's time limit counts from when the last byte has left, not from when it was
  // queued: on a slow link the queue alone may take longer than the limit.
  auto early = drain_to(c, id, 0);
  if (!early) return std::unexpected(early.error());
  if (*early) return report(**early, path, size, out);
  auto result = look_for_result(c, id, c.timeouts().reply);
  if (!result) return std::unexpected(result.error());
  if (!*result) {
    return std::unexpected("no file result from host within " + seconds_text(c.timeouts().reply));
  }
  return report(**result, path, size, out);
}

}  // namespace pellux::client
