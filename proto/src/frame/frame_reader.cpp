#include "frame/frame_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>

namespace pellux::proto {

FrameReader::FrameReader(std::unique_ptr<ByteSource> source, RecordCipher receive,
                         std::size_t read_buffer_size)
    : source_(std::move(source)),
      receive_(std::move(receive)),
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(std::max(read_buffer_size, kMinReadBufferSize))),
      buffer_size_(std::max(read_buffer_size, kMinReadBufferSize)) {}

std::expected<void, ProtoError> FrameReader::fill(std::size_t k) {
  std::size_t unread = fill_pos_ - read_pos_;
  if (unread >= k) return {};
  if (unread == 0) {
    read_pos_ = fill_pos_ = 0;
  } else if (buffer_size_ - read_pos_ < k) {
    // The frame does not fit behind what is buffered: move its start to the front.
    std::memmove(buffer_.get(), buffer_.get() + read_pos_, unread);
    read_pos_ = 0;
    fill_pos_ = unread;
  }
  // fill_pos_ < buffer_size_ here, since fill_pos_ - read_pos_ < k <= buffer_size_ - read_pos_.
  while (fill_pos_ - read_pos_ < k) {
    auto n = source_->read_some(
        std::span<std::uint8_t>(buffer_.get() + fill_pos_, buffer_size_ - fill_pos_));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(ProtoError::closed());
    fill_pos_ += *n;
  }
  return {};
}

std::expected<void, ProtoError> FrameReader::read_body(Bytes& body, std::size_t n) {
  // The length prefix is only a claim: the body is sized at most one read buffer's worth
  // ahead of what has arrived (doubling as it fills), never beyond n. What is buffered is
  // copied once; the rest is read from the source straight into the body.
  std::size_t have = std::min(n, fill_pos_ - read_pos_);
  body.resize(std::min(n, std::max(have, buffer_size_)));
  if (have != 0) std::memcpy(body.data(), buffer_.get() + read_pos_, have);
  read_pos_ += have;
  while (have < n) {
    if (have == body.size()) body.resize(std::min(n, std::max(have * 2, have + buffer_size_)));
    auto got = source_->read_some(std::span<std::uint8_t>(body.data() + have, body.size() - have));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(ProtoError::closed());
    have += *got;
  }
  return {};
}

std::expected<Message, ProtoError> FrameReader::read() {
  ByteArray<4> prefix{};
  if (auto r = fill(prefix.size()); !r) return std::unexpected(r.error());
  std::memcpy(prefix.data(), buffer_.get() + read_pos_, prefix.size());
  read_pos_ += prefix.size();
  std::uint32_t len = get_u32_be(prefix.data());
  const std::uint32_t max_body = max_body_source_ ? max_body_source_() : max_body_;
  if (len == 0 || len > max_body)
    return std::unexpected(ProtoError::protocol("frame length " + std::to_string(len)));

  // A body that fits the read buffer is gathered there and opened in place, with no copy
  // of its own; only a larger one is collected into a growing buffer of its own.
  Bytes large;
  ByteView body;
  if (len <= buffer_size_) {
    if (auto r = fill(len); !r) return std::unexpected(r.error());
    body = ByteView(buffer_.get() + read_pos_, len);
    read_pos_ += len;
  } else {
    if (auto r = read_body(large, len); !r) return std::unexpected(r.error());
    body = large;
  }

  Message m;
  auto kind = receive_.open_split(body, m.payload);
  // Decrypt for a body that does not authenticate; Protocol "nonce space exhausted" after
  // 2^64 - 1 records.
  if (!kind) return std::unexpected(kind.error());
  if (!*kind) return std::unexpected(ProtoError::protocol("empty"));
  m.kind = kind_from_byte(**kind);
  return m;
}

}  // namespace pellux::proto
