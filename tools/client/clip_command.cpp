// pellux-client clip: the computer's clipboard. `set` sends text (kind 40) or a PNG image
// (kind 47). `get` waits for the host's next clipboard message (kind 40 or 47). A host
// shares its clipboard only from the stream thread of a session that streams, so `get`
// starts a small stream for the wait and stops it afterwards; the video is not kept.
#include <fstream>
#include <iostream>
#include <iterator>

#include <fmt/format.h>

#include "command_support.h"
#include "msg/binary_payloads.h"
#include "msg/codec.h"
#include "session_commands.h"

namespace pellux::client {
namespace {

// The smallest stream a host accepts; it only carries the clipboard here.
const proto::StreamConfig kCarrierStream{.max_width = 320,
                                         .max_height = 180,
                                         .fps = 10,
                                         .bitrate_kbps = 250,
                                         .codec = proto::Codec::H264,
                                         .adaptive_bitrate = false,
                                         .audio = false};
// The limit applies to the clipboard message alone. The start of the stream has its own limit, and
// --timeout replaces both: --timeout of 30 s allows up to 30 s for StreamStarted and then 30 s
// more for the clipboard.
constexpr auto kClipboardWait = std::chrono::seconds(10);

// Reads the whole file into memory. An empty file is a success with no bytes, so the caller has to
// judge the content.
std::expected<proto::Bytes, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(fmt::format("cannot open {}", path.string()));
  proto::Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::unexpected(fmt::format("cannot read {}", path.string()));
  return bytes;
}

// The payload is complete before a session is opened, so a missing file or a wrong image fails
// without contacting the host. `kind` and `payload` have to change together, since the host reads
// the payload by its kind.
std::expected<void, std::string> clip_set(const CommandLine& line, std::ostream& out,
                                          std::ostream& err) {
  proto::MessageKind kind = proto::MessageKind::ClipboardText;
  proto::Bytes payload;
  std::string what;
  // An image wins if text was given as well. Without --png, clip_text must hold a value, because
  // it is read below without a test.
  if (line.png) {
    auto png = read_file(*line.png);
    if (!png) return std::unexpected(png.error());
    // A host ignores anything else without a word, so say it here.
    if (!proto::is_clipboard_image(*png)) {
      return std::unexpected(fmt::format("{} is not a PNG image of at most 16 MiB", line.png->string()));
    }
    kind = proto::MessageKind::ClipboardImage;
    // The size has to be taken here: the next lines move the bytes away.
    what = fmt::format("a {}-byte image", png->size());
    payload = std::move(*png);
  } else {
    std::string text = *line.clip_text;
    // A single "-" stands for standard input, read to its end with a final newline kept. The
    // one-character text "-" can therefore only be sent through standard input.
    if (text == "-") {
      text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    what = fmt::format("{} bytes of text", text.size());
    payload = proto::to_bytes(proto::to_json(proto::ClipboardMessage{std::move(text)}));
  }
  auto session = open_authorized(line, err);
  if (!session) return std::unexpected(session.error());
  session->connection->send(kind, std::move(payload));
  // send only queues and reports nothing. The ping in flush is what shows a broken connection or
  // an Error from the host; without it the success line could appear while the payload is still
  // queued.
  if (auto flushed = session->connection->flush(); !flushed) return std::unexpected(flushed.error());
  out << fmt::format("Set the clipboard of {} to {}.\n", session->hello.name, what);
  return {};
}

std::expected<void, std::string> clip_get(const CommandLine& line, std::ostream& out,
                                          std::ostream& err) {
  auto session = open_authorized(line, err);
  if (!session) return std::unexpected(session.error());
  Connection& c = *session->connection;
  c.send(proto::MessageKind::StartStream, proto::to_bytes(proto::to_json(kCarrierStream)));
  // wait_for removes only StreamStarted or an Error from the inbox, so a clipboard message that
  // arrives first stays there for the loop below to find.
  auto started = c.wait_for(proto::MessageKind::StreamStarted, wait_of(line, kStreamStartWait));
  if (!started) return std::unexpected("the stream that carries the clipboard: " + started.error());

  const auto wait = wait_of(line, kClipboardWait);
  // Fixed once, so other messages of the stream cannot stretch the wait. With 10 s in all, a
  // message after 4 s leaves the next poll 6 s.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::optional<proto::Message> clip;
  while (!clip) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than 1 ms left counts as zero and ends the wait.
    if (left.count() <= 0) break;
    auto polled = c.poll(left);
    if (!polled) return std::unexpected(polled.error());
    if (!*polled) break;
    const proto::MessageKind kind = (*polled)->kind;
    // poll has already taken the message out of the inbox; any kind not handled here, such as
    // video, is dropped and the loop goes on.
    if (kind == proto::MessageKind::ClipboardText || kind == proto::MessageKind::ClipboardImage) {
      clip = std::move(**polled);
    } else if (kind == proto::MessageKind::Error) {
      // Unlike wait_for, poll hands out an Error as an ordinary message. If it were not decoded
      // here, a refusal would look like a time-out.
      auto error = proto::parse<proto::ErrorReply>((*polled)->payload);
      return std::unexpected(error ? error_text(*error) : "host error: (unreadable error reply)");
    }
  }
  // Sent before the result is looked at, so that a wait without a clipboard also stops the stream.
  c.send(proto::MessageKind::StopStream, {});
  if (!clip) {
    return std::unexpected(fmt::format(
        "no clipboard from host within {} (a computer shares its clipboard only with clipboard "
        "sync on, and never during remote help)",
        seconds_text(wait)));
  }

  // Text goes to `out` even when --png was given; no file is created then.
  if (clip->kind == proto::MessageKind::ClipboardText) {
    auto text = proto::parse<proto::ClipboardMessage>(clip->payload);
    if (!text) return std::unexpected("unreadable clipboard text: " + text.error());
    out << text->text;  // exactly as copied, so it can be piped on
    return {};
  }
  if (!line.png) {
    return std::unexpected(fmt::format(
        "the computer's clipboard holds an image ({} bytes); pass --png FILE to save it",
        clip->payload.size()));
  }
  std::ofstream file(*line.png, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(clip->payload.data()),
             static_cast<std::streamsize>(clip->payload.size()));
  file.close();
  // One test covers opening, writing and closing, since a stream keeps its failed state. It comes
  // after close, which writes out the buffered bytes and can itself fail, for instance on a full
  // disk.
  if (!file) return std::unexpected(fmt::format("cannot write {}", line.png->string()));
  out << fmt::format("Saved the clipboard image ({} bytes) to {}.\n", clip->payload.size(),
                     line.png->string());
  return {};
}

}  // namespace

std::expected<void, std::string> run_clip(const CommandLine& line, std::ostream& out,
                                          std::ostream& err) {
  return line.clip_action == ClipAction::Set ? clip_set(line, out, err) : clip_get(line, out, err);
}

}  // namespace pellux::client
