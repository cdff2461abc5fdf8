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
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(read_buffer_size, 1))),
      buffer_size_(std::max<std::size_t>(read_buffer_size, 1)) {}

std::expected<void, ProtoError> FrameReader::refill() {
  auto n = source_->read_some(std::span<std::uint8_t>(buffer_.get(), buffer_size_));
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return std::unexpected(ProtoError::closed());
  read_pos_ = 0;
  fill_pos_ = *n;
  return {};
}

std::expected<void, ProtoError> FrameReader::read_exact(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (read_pos_ == fill_pos_) {
      if (auto r = refill(); !r) return r;
    }
    std::size_t n = std::min(out.size() - done, fill_pos_ - read_pos_);
    std::memcpy(out.data() + done, buffer_.get() + read_pos_, n);
    read_pos_ += n;
    done += n;
  }
  return {};
}

std::expected<void, ProtoError> FrameReader::read_body(Bytes& body, std::size_t n) {
  // The length prefix is only a claim: reserve at most one read buffer's worth up front and
  // let the body grow with what actually arrives, never beyond n.
  body.reserve(std::min(n, buffer_size_));
  while (body.size() < n) {
    if (read_pos_ == fill_pos_) {
      if (auto r = refill(); !r) return r;
    }
    std::size_t take = std::min(n - body.size(), fill_pos_ - read_pos_);
    if (body.size() + take > body.capacity())
      body.reserve(std::min(n, std::max(body.capacity() * 2, body.size() + take)));
    const std::uint8_t* from = buffer_.get() + read_pos_;
    body.insert(body.end(), from, from + take);
    read_pos_ += take;
  }
  return {};
}

std::expected<Message, ProtoError> FrameReader::read() {
  ByteArray<4> prefix{};
  if (auto r = read_exact(prefix); !r) return std::unexpected(r.error());
  std::uint32_t len = get_u32_be(prefix.data());
  const std::uint32_t max_body = max_body_source_ ? max_body_source_() : max_body_;
  if (len == 0 || len > max_body)
    return std::unexpected(ProtoError::protocol("frame length " + std::to_string(len)));

  Bytes body;
  if (auto r = read_body(body, len); !r) return std::unexpected(r.error());

  auto plain = receive_.open(body);
  // Decrypt for a body that does not authenticate; Protocol "nonce space exhausted" after
  // 2^64 - 1 records.
  if (!plain) return std::unexpected(plain.error());
  if (plain->empty()) return std::unexpected(ProtoError::protocol("empty"));

  Message m;
  m.kind = kind_from_byte(plain->front());
  plain->erase(plain->begin());
  m.payload = std::move(*plain);
  return m;
}

}  // namespace pellux::proto
