/*
 * Feeds FrameReader byte streams held in memory and checks the messages or the error text that
 * come out. Most tests seal frames with one cipher, join them into a stream and read it through a
 * second cipher made from the same key; the others write a raw length prefix, damage a frame or
 * replace the source. The parameterized suites vary read size, buffer size and length limit,
 * because frame boundaries can fall anywhere in what a single read returns.
 */
#include "frame/frame_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "frame/byte_source.h"
#include "frame_test_util.h"

namespace pellux::proto {
namespace {

using testing::append_sealed_frame;
using testing::append_u32;
using testing::cipher;
using testing::envelope;
using testing::pattern;

// Sealing and reading sides both build their cipher from this value; WrongKeyDoesNotDecrypt
// departs from it on purpose.
constexpr std::uint8_t kKey = 3;

// By default the source may return as much as is asked for and the reader has its normal buffer
// size, so a test names only what it varies.
FrameReader reader_over(Bytes stream, std::size_t chunk = SIZE_MAX,
                        std::size_t read_buffer = FrameReader::kReadBufferSize) {
  return FrameReader(std::make_unique<MemorySource>(std::move(stream), chunk), cipher(kKey),
                     read_buffer);
}

// Several frames of different sizes, including one larger than the read buffer so a body
// spans refills, read back in reads of various sizes (the source's chunk) through read
// buffers of various sizes.
class ChunkedRead
    : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(ChunkedRead, ReturnsEveryMessageInOrder) {
  struct Case {
    std::uint8_t kind;
    std::size_t size;
  };
  // Size 0 is the smallest real message: 1 kind byte and a 16-byte tag make a 17-byte body. The
  // 40,000-byte payload gives a body of 40,017 bytes.
  const Case cases[] = {{50, 0}, {13, 1}, {42, 40'000}, {13, FrameReader::kReadBufferSize + 3},
                        {99, 7}};
  // One cipher object seals the whole stream, so the frames are sealed in the same order in which
  // the reader opens them.
  RecordCipher seal = cipher(kKey);
  Bytes stream;
  for (const auto& c : cases) append_sealed_frame(stream, seal, envelope(c.kind, pattern(c.size, c.kind)));

  const auto [chunk, read_buffer] = GetParam();
  FrameReader reader = reader_over(std::move(stream), chunk, read_buffer);
  for (const auto& c : cases) {
    auto m = reader.read();
    ASSERT_TRUE(m.has_value()) << m.error().text();
    EXPECT_EQ(m->kind, kind_from_byte(c.kind));
    EXPECT_EQ(m->payload, pattern(c.size, c.kind));
  }
  // Another read has to find a clean end; leftover bytes or a repeated message would show up here.
  auto end = reader.read();
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().text(), "closed");
}

// Four read sizes times three buffer sizes give 12 runs. Reads of 1 and 3 bytes split even the
// 4-byte length prefix.
INSTANTIATE_TEST_SUITE_P(
    ReadSizes, ChunkedRead,
    ::testing::Combine(::testing::Values(std::size_t{1}, std::size_t{3}, std::size_t{4096},
                                         SIZE_MAX),
                       ::testing::Values(std::size_t{1}, std::size_t{4096},
                                         FrameReader::kReadBufferSize)));

// Bodies up to the read buffer's size are gathered in the buffer itself, so a frame that
// begins near its end is moved to the front before the rest arrives. Every body size from
// the smallest to one byte past the buffer (which takes the growing-body path), in a
// stream whose frame boundaries fall at every offset of a 64-byte buffer, read in reads
// of various sizes.
class SmallBuffer : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SmallBuffer, FramesCrossingTheBufferEndArriveWhole) {
  constexpr std::size_t kBuffer = 64;
  // One round covers plaintexts of 1 to 49 bytes, which take 21 to 69 bytes on the wire, 2205 in
  // total. That is 34 buffers and 29 bytes, so each new round meets the same sizes at other
  // offsets.
  std::vector<std::size_t> sizes;  // plaintext sizes: bodies of 17 to kBuffer + 1 bytes
  for (std::size_t rounds = 0; rounds < 3; ++rounds)
    for (std::size_t n = 1; n + RecordCipher::kTagSize <= kBuffer + 1; ++n) sizes.push_back(n);
  RecordCipher seal = cipher(kKey);
  Bytes stream;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Three rounds make 147 frames, so the index fits in a byte without wrapping and each frame
    // has its own kind byte.
    const auto kind = static_cast<std::uint8_t>(i);
    // The kind byte takes one of the plaintext bytes, hence the payload of one less.
    append_sealed_frame(stream, seal, envelope(kind, pattern(sizes[i] - 1, kind)));
  }

  FrameReader reader = reader_over(std::move(stream), GetParam(), kBuffer);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto kind = static_cast<std::uint8_t>(i);
    auto m = reader.read();
    ASSERT_TRUE(m.has_value()) << "frame " << i << ": " << m.error().text();
    EXPECT_EQ(m->kind, kind_from_byte(kind));
    EXPECT_EQ(m->payload, pattern(sizes[i] - 1, kind)) << "frame " << i;
  }
  auto end = reader.read();
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error().text(), "closed");
}

// 63 and 64 sit just below and exactly at the buffer size, 1 and 5 force many partial reads, and
// SIZE_MAX sets no limit.
INSTANTIATE_TEST_SUITE_P(ReadSizes, SmallBuffer,
                         ::testing::Values(std::size_t{1}, std::size_t{5}, std::size_t{63},
                                           std::size_t{64}, SIZE_MAX));

// One length prefix tried against one limit. The expected text tells whether the prefix was
// refused ("protocol") or accepted ("closed").
struct LengthCase {
  std::uint32_t max_body;
  std::uint32_t length;
  std::string error;  // the error once the few body bytes that follow run out
};

class LengthPrefix : public ::testing::TestWithParam<LengthCase> {};

// Only 10 bytes follow the prefix, so a reader that fetched the body before checking the length
// would answer "closed" in every case.
TEST_P(LengthPrefix, RefusesOutOfRangeLengthsBeforeReadingTheBody) {
  const auto& c = GetParam();
  Bytes stream;
  append_u32(stream, c.length);
  append(stream, pattern(10));  // far short of any accepted length
  FrameReader reader = reader_over(std::move(stream));
  reader.set_max_body(c.max_body);
  auto m = reader.read();
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().text(), c.error);
}

// Each limit is tried at its exact value, which is accepted, and one above, which is refused.
// 0xFFFFFFFF shows that the prefix is read as an unsigned number.
INSTANTIATE_TEST_SUITE_P(
    Limits, LengthPrefix,
    ::testing::Values(LengthCase{67'108'864, 0, "protocol: frame length 0"},
                      LengthCase{67'108'864, 67'108'865, "protocol: frame length 67108865"},
                      LengthCase{67'108'864, 0xFFFFFFFF, "protocol: frame length 4294967295"},
                      // accepted as a length: the read goes on into the body and hits its end
                      LengthCase{67'108'864, 67'108'864, "closed"},
                      LengthCase{16'448, 16'449, "protocol: frame length 16449"},
                      LengthCase{16'448, 16'448, "closed"}));

TEST(FrameReader, DefaultMaximumIs64MiB) {
  EXPECT_EQ(reader_over({}).max_body(), 67'108'864u);
}

// The payload has 7 bytes and the frame 28, so the cuts run from 0 to 27: 0 to 3 end before the
// prefix is complete, 4 to 27 before the body is. An empty stream gives the same error as a broken
// frame.
TEST(FrameReader, EndOfStreamAtEveryCutPointIsClosed) {
  RecordCipher seal = cipher(kKey);
  Bytes frame;
  append_sealed_frame(frame, seal, envelope(to_byte(MessageKind::Ping), as_bytes("{\"t\":1}")));
  for (std::size_t cut = 0; cut < frame.size(); ++cut) {
    FrameReader reader = reader_over(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut)));
    auto m = reader.read();
    ASSERT_FALSE(m.has_value()) << "cut " << cut;
    EXPECT_EQ(m.error().text(), "closed") << "cut " << cut;
  }
}

// The tag is valid but there is no plaintext, so not even a kind byte. The refusal therefore comes
// after decryption, with its own text.
TEST(FrameReader, SixteenByteBodyWithValidTagIsEmpty) {
  RecordCipher seal = cipher(kKey);
  Bytes stream;
  append_sealed_frame(stream, seal, {});
  ASSERT_EQ(stream.size(), 4u + 16u);
  auto m = reader_over(std::move(stream)).read();
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().text(), "protocol: empty");
}

// These lengths pass the range check, which refuses only 0 and values above the maximum, but
// cannot hold a 16-byte tag.
TEST(FrameReader, BodiesShorterThanATagDoNotDecrypt) {
  for (std::uint32_t len = 1; len <= 15; ++len) {
    Bytes stream;
    append_u32(stream, len);
    append(stream, pattern(len));
    auto m = reader_over(std::move(stream)).read();
    ASSERT_FALSE(m.has_value()) << len;
    EXPECT_EQ(m.error().text(), "decryption failed") << len;
  }
}

TEST(FrameReader, TamperedBodyDoesNotDecrypt) {
  RecordCipher seal = cipher(kKey);
  Bytes stream;
  append_sealed_frame(stream, seal, envelope(13, pattern(64)));
  // Skips the 4-byte prefix, so the length still reads 81 (1 + 64 + 16) and only the body is
  // damaged. XOR with 1 changes the byte whatever its value.
  stream[4 + 10] ^= 0x01;
  auto m = reader_over(std::move(stream)).read();
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().text(), "decryption failed");
}

TEST(FrameReader, WrongKeyDoesNotDecrypt) {
  RecordCipher other = cipher(kKey + 1);
  Bytes stream;
  append_sealed_frame(stream, other, envelope(50, {}));
  auto m = reader_over(std::move(stream)).read();
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().text(), "decryption failed");
}

// A kind byte without a meaning is not an error: the message arrives as Unknown with its payload
// intact. The list includes both ends of the byte range, 0 and 255.
TEST(FrameReader, UnknownKindBytesKeepTheirPayload) {
  for (int byte : {0, 5, 9, 17, 48, 62, 98, 100, 200, 255}) {
    // A fresh cipher for each byte, because each stream is read by a new reader that starts from
    // its first frame.
    RecordCipher seal = cipher(kKey);
    Bytes stream;
    Bytes payload = pattern(9, static_cast<std::uint8_t>(byte));
    append_sealed_frame(stream, seal, envelope(static_cast<std::uint8_t>(byte), payload));
    auto m = reader_over(std::move(stream)).read();
    ASSERT_TRUE(m.has_value()) << byte;
    EXPECT_EQ(m->kind, MessageKind::Unknown) << byte;
    EXPECT_EQ(m->payload, payload) << byte;
  }
}

// Fails on each read without delivering a byte, standing in for a socket whose receive time-out
// has expired.
class FailingSource final : public ByteSource {
 public:
  std::expected<std::size_t, ProtoError> read_some(std::span<std::uint8_t>) override {
    return std::unexpected(ProtoError::io("timed out"));
  }
  void interrupt() override {}
};

// The source's error has to arrive unchanged and not turn into "closed", so that callers can tell
// a time-out from the end of the stream.
TEST(FrameReader, PassesSourceErrorsThrough) {
  FrameReader reader(std::make_unique<FailingSource>(), cipher(kKey));
  auto m = reader.read();
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().text(), "io: timed out");
}

}  // namespace
}  // namespace pellux::proto
