#include "wav_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform.h"

namespace pellux::client {
namespace {

using proto::Bytes;

Bytes packet(std::uint32_t rate, std::uint8_t channels, const Bytes& samples) {
  Bytes out(5);
  proto::put_u32_be(out.data(), rate);
  out[4] = channels;
  proto::append(out, samples);
  return out;
}

Bytes read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WavHeader, IsCanonicalLittleEndianPcm) {
  const auto h = wav_header({48000, 2}, 19200);
  const Bytes expected = {
      'R', 'I', 'F', 'F', 0x24, 0x4B, 0x00, 0x00,  // 36 + 19200
      'W', 'A', 'V', 'E', 'f',  'm',  't',  ' ',
      16,  0,   0,   0,                          // format chunk size
      1,   0,                                    // PCM
      2,   0,                                    // channels
      0x80, 0xBB, 0x00, 0x00,                    // 48000 Hz
      0x00, 0xEE, 0x02, 0x00,                    // 192000 bytes per second
      4,   0,                                    // block align
      16,  0,                                    // bits per sample
      'd', 'a', 't', 'a', 0x00, 0x4B, 0x00, 0x00,  // 19200
  };
  EXPECT_EQ(Bytes(h.begin(), h.end()), expected);
}

TEST(AudioPacket, ReadsTheHostsLayoutAndRefusesBrokenOnes) {
  const Bytes body = packet(44100, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  auto p = parse_audio_packet(body);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->format, (AudioFormat{44100, 2}));
  EXPECT_EQ(Bytes(p->samples.begin(), p->samples.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

  struct Case {
    Bytes body;
    const char* error;
  };
  const Case cases[] = {
      {Bytes{0, 0, 0xBB}, "audio packet too short (3 bytes)"},
      {packet(48000, 0, {}), "audio packet with 0 channels"},
      {packet(0, 2, {}), "audio packet with 0 Hz"},
      {packet(48000, 2, {1, 2, 3, 4, 5, 6, 7}),
       "audio packet of 7 sample bytes is not whole frames of 2 channels"},
  };
  for (const auto& c : cases) {
    auto bad = parse_audio_packet(c.body);
    ASSERT_FALSE(bad.has_value()) << c.error;
    EXPECT_EQ(bad.error(), c.error);
  }
}

class WavWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = TempDir::create("wav-test");
    ASSERT_TRUE(made.has_value()) << made.error();
    dir_.emplace(std::move(*made));
  }
  std::filesystem::path file() const { return dir_->path() / "out.wav"; }
  std::optional<TempDir> dir_;
};

TEST_F(WavWriterTest, HeaderFromTheFirstPacketAndSizesFixedAtTheEnd) {
  auto wav = WavWriter::create(file());
  ASSERT_TRUE(wav.has_value()) << wav.error();
  const Bytes first = packet(48000, 2, {1, 0, 2, 0, 3, 0, 4, 0});
  const Bytes other_format = packet(44100, 2, {9, 9, 9, 9});
  const Bytes second = packet(48000, 2, {5, 0, 6, 0});
  for (const Bytes* b : {&first, &other_format, &second}) {
    auto p = parse_audio_packet(*b);
    ASSERT_TRUE(p.has_value());
    ASSERT_TRUE(wav->add(*p).has_value());
  }
  ASSERT_TRUE(wav->finish().has_value());
  EXPECT_EQ(wav->packets_written(), 2u);
  EXPECT_EQ(wav->packets_dropped(), 1u);
  EXPECT_DOUBLE_EQ(wav->seconds(), 12.0 / 192000.0);

  const auto header = wav_header({48000, 2}, 12);
  Bytes expected(header.begin(), header.end());
  proto::append(expected, Bytes{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0});
  EXPECT_EQ(read_all(file()), expected);
}

TEST_F(WavWriterTest, WithoutAudioTheFileIsAValidEmptyWav) {
  auto wav = WavWriter::create(file());
  ASSERT_TRUE(wav.has_value()) << wav.error();
  ASSERT_TRUE(wav->finish().has_value());
  const auto header = wav_header({48000, 2}, 0);
  EXPECT_EQ(read_all(file()), Bytes(header.begin(), header.end()));
}

TEST_F(WavWriterTest, UnwritablePathFailsBeforeAnythingStreams) {
  auto wav = WavWriter::create(dir_->path() / "missing" / "out.wav");
  ASSERT_FALSE(wav.has_value());
  EXPECT_TRUE(wav.error().starts_with("cannot create ")) << wav.error();
}

}  // namespace
}  // namespace pellux::client
