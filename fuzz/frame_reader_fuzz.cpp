// Feeds arbitrary bytes to a FrameReader over a memory source.
//
// Byte 0 chooses the mode:
//   bit 0  0: the rest is the raw byte stream (exercises the length and tag checks);
//          1: the rest is cut into plaintexts that the harness seals with the reader's key,
//             so the fuzzer reaches past the tag check (empty plaintexts, kind mapping);
//             each piece is one length byte n and then n bytes; n = 255 instead inserts the
//             next 4 bytes as a raw length prefix, to mix valid and broken frames
//   bit 1  lowers the reader's maximum to the unauthorized 16,448
//   bits 2-7  read size of the memory source (0 = unlimited), to cut reads anywhere
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "crypto/record_cipher.h"
#include "frame/byte_source.h"
#include "frame/frame_reader.h"

using namespace pellux::proto;

namespace {

ByteArray<32> fixed_key() {
  ByteArray<32> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  return k;
}

void check(bool ok) {
  if (!ok) std::abort();
}

// The input's stand-in for a socket, cutting reads at `chunk` bytes. It is left out of the
// coverage instrumentation: its comparisons would only say how the harness cut the reads
// (a byte at a time at worst, so they cost more than all of the reader's), while the
// reader's own edges still see every cut.
class CutSource final : public ByteSource {
 public:
  CutSource(ByteView data, std::size_t chunk) : data_(data), chunk_(chunk) {}
  __attribute__((no_sanitize("coverage"))) std::expected<std::size_t, ProtoError> read_some(
      std::span<std::uint8_t> out) override {
    std::size_t n = data_.size() - pos_;
    if (n > out.size()) n = out.size();
    if (n > chunk_) n = chunk_;
    if (n != 0) std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void interrupt() override {}

 private:
  ByteView data_;
  std::size_t pos_ = 0;
  std::size_t chunk_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ByteView rest(data + 1, size - 1);
  const bool sealed = (mode & 1) != 0;
  const std::size_t chunk = (mode >> 2) == 0 ? SIZE_MAX : (mode >> 2);

  // Frames are sealed in place in one stream buffer, and the expected plaintexts are views
  // of the input: no allocation per frame on the harness's side.
  Bytes stream;
  std::vector<ByteView> expected;  // plaintexts of the sealed frames, in order
  bool expectations_valid = true;  // a raw prefix desynchronises what follows
  if (!sealed) {
    stream.assign(rest.begin(), rest.end());
  } else {
    RecordCipher seal(fixed_key());
    std::size_t i = 0;
    while (i < rest.size()) {
      std::size_t n = rest[i++];
      if (n == 255) {
        std::size_t m = std::min<std::size_t>(4, rest.size() - i);
        stream.insert(stream.end(), rest.begin() + i, rest.begin() + i + m);
        i += m;
        expectations_valid = false;
        continue;
      }
      n = std::min(n, rest.size() - i);
      ByteView plain = rest.subspan(i, n);
      i += n;
      const std::size_t at = stream.size();
      stream.resize(at + 4 + n + RecordCipher::kTagSize);
      put_u32_be(stream.data() + at, static_cast<std::uint32_t>(n + RecordCipher::kTagSize));
      std::uint8_t* text = stream.data() + at + 4;
      if (n != 0) std::memcpy(text, plain.data(), n);
      check(seal.seal_in_place(std::span<std::uint8_t>(text, n),
                               std::span<std::uint8_t, RecordCipher::kTagSize>(text + n,
                                                                               RecordCipher::kTagSize))
                .has_value());
      if (expectations_valid) expected.push_back(plain);
    }
  }

  // A socket's reader takes 1 MiB per read; clearing a megabyte per input would cost more
  // than the parsing it fuzzes. 4 KiB still spans many frames per read, and every frame
  // larger than it takes the reader's growing-body path (the chunk size above cuts reads
  // anywhere as well).
  FrameReader reader(std::make_unique<CutSource>(stream, chunk), RecordCipher(fixed_key()), 4096);
  if (mode & 2) reader.set_max_body(FrameReader::kUnauthorizedMaxBody);
  std::size_t next = 0;
  for (;;) {
    auto m = reader.read();
    if (!m) {
      // Every frame the harness sealed (all far below either maximum) is delivered until
      // the stream ends or an empty plaintext stops the reader.
      if (sealed && expectations_valid) {
        check(next == expected.size() ? m.error().kind() == ProtoError::Kind::Closed
                                      : expected[next].empty() && m.error().text() == "protocol: empty");
      }
      break;
    }
    if (sealed && expectations_valid && next < expected.size()) {
      ByteView p = expected[next];
      check(!p.empty());
      check(m->kind == kind_from_byte(p[0]));
      check(m->payload.size() == p.size() - 1 &&
            std::equal(m->payload.begin(), m->payload.end(), p.begin() + 1));
      ++next;
    }
  }
  return 0;
}
