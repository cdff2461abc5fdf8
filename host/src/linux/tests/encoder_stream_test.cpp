// The encoder end to end with real codecs: synthetic BGRA desktops go through the converter and
// the encoder, and libavcodec's own decoders read the output back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "linux/convert.h"
#include "linux/encoder.h"
#include "linux/encoder_libav.h"
#include "nal/annex_b.h"
#include "video_decode_fixture.h"

// The sanitizer build's leak checker reads this at start-up. libx265 3.5 leaks a few buffers
// on every encoder it opens and closes (FrameFilter::init), and libx264 0.164 leaks its
// parameter strings when x264_encoder_open fails; neither is ours to free.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:libx265.so\nleak:libx264.so\n";
}

namespace pellux::host::linux_desktop {
namespace {

using video_test::mean_abs_error;
using video_test::TestDecoder;
using video_test::to_bgra;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;

struct TestImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
  BgraImage view() const { return {bgra.data(), width, height, width * 4}; }
};

TestImage solid(std::uint8_t r, std::uint8_t g, std::uint8_t b, int width = kWidth,
                int height = kHeight) {
  TestImage image{width, height, {}};
  for (int i = 0; i < width * height; ++i) image.bgra.insert(image.bgra.end(), {b, g, r, 0xFF});
  return image;
}

// Red grows to the right, green downwards, blue falls to the right.
TestImage gradient(int width = kWidth, int height = kHeight) {
  TestImage image{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto r = static_cast<std::uint8_t>(x * 255 / (width - 1));
      const auto g = static_cast<std::uint8_t>(y * 255 / (height - 1));
      image.bgra.insert(image.bgra.end(), {static_cast<std::uint8_t>(255 - r), g, r, 0xFF});
    }
  }
  return image;
}

// Incompressible content: every frame different, so the encoder spends all the rate it may.
TestImage noise(std::uint32_t seed, int width = kWidth, int height = kHeight) {
  TestImage image{width, height,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  std::uint32_t state = seed * 2654435761U + 1;
  for (auto& byte : image.bgra) {
    state = state * 1664525U + 1013904223U;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return image;
}

int nal_type(VideoCodec codec, std::uint8_t first_byte) {
  return codec == VideoCodec::kH264 ? (first_byte & 0x1F) : ((first_byte >> 1) & 0x3F);
}

std::vector<int> nal_types(VideoCodec codec, const std::vector<std::uint8_t>& access_unit) {
  std::vector<int> types;
  for (proto::ByteView unit : proto::split_annex_b(access_unit)) {
    if (!unit.empty()) types.push_back(nal_type(codec, unit[0]));
  }
  return types;
}

bool is_idr(VideoCodec codec, int type) {
  return codec == VideoCodec::kH264 ? type == 5 : (type == 19 || type == 20);
}
bool is_parameter_set(VideoCodec codec, int type) {
  return codec == VideoCodec::kH264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
}
bool has_idr(VideoCodec codec, const std::vector<int>& types) {
  return std::ranges::any_of(types, [&](int t) { return is_idr(codec, t); });
}
bool has_parameter_set(VideoCodec codec, const std::vector<int>& types) {
  return std::ranges::any_of(types, [&](int t) { return is_parameter_set(codec, t); });
}

// The parameter sets that must come, in this order, before the IDR slice of a key frame.
std::vector<int> expected_parameter_sets(VideoCodec codec) {
  return codec == VideoCodec::kH264 ? std::vector<int>{7, 8} : std::vector<int>{32, 33, 34};
}

// Checks that the parameter sets appear in order and all before the first IDR slice, and that
// no other slice precedes the IDR.
void expect_key_frame_layout(VideoCodec codec, const std::vector<int>& types) {
  const auto idr = std::ranges::find_if(types, [&](int t) { return is_idr(codec, t); });
  ASSERT_NE(idr, types.end()) << "no IDR slice";
  std::vector<int> before_idr;
  for (auto it = types.begin(); it != idr; ++it) {
    if (is_parameter_set(codec, *it)) before_idr.push_back(*it);
  }
  EXPECT_EQ(before_idr, expected_parameter_sets(codec));
  for (auto it = types.begin(); it != idr; ++it) {
    const bool other_slice = codec == VideoCodec::kH264 ? (*it >= 1 && *it <= 4) : (*it < 32);
    EXPECT_FALSE(other_slice) << "slice type " << *it << " before the IDR";
  }
}

// An encoder with its converter, both at kWidth x kHeight.
struct Pipeline {
  Encoder encoder;
  Converter converter;

  static Pipeline open(VideoCodec codec, std::uint64_t kbps,
                       const std::vector<EncoderCandidate>& candidates = {}, int width = kWidth,
                       int height = kHeight) {
    EncoderSettings settings;
    settings.codec = codec;
    settings.width = width;
    settings.height = height;
    settings.fps = kFps;
    settings.bitrate_kbps = kbps;
    auto encoder =
        candidates.empty() ? Encoder::open(settings) : Encoder::open(settings, candidates);
    EXPECT_TRUE(encoder.has_value()) << encoder.error();
    auto converter = Converter::create(width, height, width, height, encoder->input_format());
    EXPECT_TRUE(converter.has_value()) << converter.error();
    return {std::move(*encoder), std::move(*converter)};
  }

  std::vector<EncodedPacket> encode(const TestImage& image, bool key = false) {
    auto picture = converter.convert(image.view());
    EXPECT_TRUE(picture.has_value()) << picture.error();
    auto packets = encoder.encode(**picture, key);
    EXPECT_TRUE(packets.has_value()) << packets.error();
    return packets ? std::move(*packets) : std::vector<EncodedPacket>{};
  }
};

std::string codec_label(const ::testing::TestParamInfo<VideoCodec>& info) {
  return info.param == VideoCodec::kH264 ? "H264" : "Hevc";
}

class EncoderStreamTest : public ::testing::TestWithParam<VideoCodec> {};

// Every picture comes straight back out as its own access unit (nothing held for look-ahead),
// and each decodes to the source within what 4:2:0 and the codec lose. The bound: a mean
// absolute error per channel below 6 levels of 255 at 4000 kbit/s for 640x360.
TEST_P(EncoderStreamTest, EachPictureComesOutAtOnceAndDecodesToTheSource) {
  const VideoCodec codec = GetParam();
  Pipeline pipeline = Pipeline::open(codec, 4000);
  TestDecoder decoder(codec);
  const std::vector<TestImage> sources = {solid(200, 30, 40), solid(20, 180, 90),   gradient(),
                                          gradient(),         solid(255, 255, 255), solid(0, 0, 0)};
  for (std::size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "picture " << i);
    const std::vector<EncodedPacket> packets = pipeline.encode(sources[i]);
    ASSERT_EQ(packets.size(), 1U);
    EXPECT_EQ(packets[0].pts, static_cast<std::int64_t>(i));
    const std::vector<FramePtr> pictures = decoder.decode(packets[0].annex_b);
    ASSERT_EQ(pictures.size(), 1U);
    ASSERT_EQ(pictures[0]->width, kWidth);
    ASSERT_EQ(pictures[0]->height, kHeight);
    const auto error = mean_abs_error(to_bgra(*pictures[0]), sources[i].bgra);
    for (int c = 0; c < 3; ++c)
      EXPECT_LT(error[c], 6.0) << "channel "
                               << "BGR"[c];
  }
}

// The decoder of a client that joins at the first packet needs nothing else: the first access
// unit is an IDR with its parameter sets in front.
TEST_P(EncoderStreamTest, FirstPacketIsAnIdrCarryingItsParameterSets) {
  const VideoCodec codec = GetParam();
  Pipeline pipeline = Pipeline::open(codec, 2000);
  const std::vector<EncodedPacket> packets = pipeline.encode(gradient());
  ASSERT_EQ(packets.size(), 1U);
  EXPECT_TRUE(packets[0].key_frame);
  expect_key_frame_layout(codec, nal_types(codec, packets[0].annex_b));
}

// Key frames come only on request: not on scene cuts (every other picture is a different
// image, and these presets refer to the previous picture only) and not after the encoders'
// usual GOP of 250 pictures. A requested one is an IDR with parameter sets,
// and the stream decodes across it.
TEST_P(EncoderStreamTest, KeyFramesComeOnlyWhenAskedFor) {
  const VideoCodec codec = GetParam();
  constexpr int kPictures = 260;
  constexpr int kForced = 256;      // after the 250th, where a default GOP would have put one
  constexpr int kSmallWidth = 128;  // small: 260 pictures to go through
  constexpr int kSmallHeight = 72;
  Pipeline pipeline = Pipeline::open(codec, 2000, {}, kSmallWidth, kSmallHeight);
  TestDecoder decoder(codec);
  const TestImage images[2] = {gradient(kSmallWidth, kSmallHeight),
                               solid(240, 200, 20, kSmallWidth, kSmallHeight)};
  for (int i = 0; i < kPictures; ++i) {
    SCOPED_TRACE(testing::Message() << "picture " << i);
    const TestImage& image = images[i % 2];
    const std::vector<EncodedPacket> packets = pipeline.encode(image, i == kForced);
    ASSERT_EQ(packets.size(), 1U);
    const std::vector<int> types = nal_types(codec, packets[0].annex_b);
    if (i == 0 || i == kForced) {
      EXPECT_TRUE(packets[0].key_frame);
      expect_key_frame_layout(codec, types);
    } else {
      EXPECT_FALSE(packets[0].key_frame);
      EXPECT_FALSE(has_idr(codec, types));
      EXPECT_FALSE(has_parameter_set(codec, types));
    }
    EXPECT_EQ(decoder.decode(packets[0].annex_b).size(), 1U);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, EncoderStreamTest,
                         ::testing::Values(VideoCodec::kH264, VideoCodec::kHevc), codec_label);

// Bitrate changes on the software encoders: libx264 in place, libx265 by a reopen that restarts
// with a key frame. Pure noise makes each encoder spend what its rate allows, so the bytes of
// two seconds of it follow the target (even at 320x180, noise needs far more than 4000 kbit/s).
struct BitrateCase {
  const char* name;
  VideoCodec codec;
  const char* encoder;
  bool restarts;
  friend void PrintTo(const BitrateCase& c, std::ostream* out) { *out << c.name; }
};

std::string bitrate_label(const ::testing::TestParamInfo<BitrateCase>& info) {
  return info.param.name;
}

class EncoderBitrateTest : public ::testing::TestWithParam<BitrateCase> {};

TEST_P(EncoderBitrateTest, TheRateFollowsEachChangeAndTheStreamStaysDecodable) {
  const BitrateCase& test = GetParam();
  const VideoCodec codec = test.codec;
  constexpr int kSmallWidth = 320;
  constexpr int kSmallHeight = 180;
  Pipeline pipeline =
      Pipeline::open(codec, 4000, {EncoderCandidate{test.encoder, ""}}, kSmallWidth, kSmallHeight);
  ASSERT_EQ(pipeline.encoder.name(), test.encoder);
  EXPECT_EQ(pipeline.encoder.bitrate_change_restarts(), test.restarts);
  TestDecoder decoder(codec);
  std::uint32_t seed = 1;

  // Encodes `pictures` of noise; returns their bytes and checks the key-frame expectation of
  // the first picture.
  const auto encode_noise = [&](int pictures, bool first_is_key) {
    std::size_t bytes = 0;
    for (int i = 0; i < pictures; ++i) {
      const std::vector<EncodedPacket> packets =
          pipeline.encode(noise(seed++, kSmallWidth, kSmallHeight));
      EXPECT_EQ(packets.size(), 1U);
      for (const EncodedPacket& packet : packets) {
        bytes += packet.annex_b.size();
        const std::vector<int> types = nal_types(codec, packet.annex_b);
        EXPECT_EQ(has_idr(codec, types), i == 0 && first_is_key) << "picture " << i;
        if (i == 0 && first_is_key) expect_key_frame_layout(codec, types);
        EXPECT_EQ(decoder.decode(packet.annex_b).size(), 1U);
      }
    }
    return bytes;
  };
  // What `pictures` at `kbps` may carry: the rate, plus the VBV buffer that may have been
  // full at the start (1/8 s of the previous rate), plus slack for the encoders' VBV model.
  const auto ceiling = [](int pictures, std::uint64_t kbps, std::uint64_t previous_kbps) {
    return (static_cast<double>(pictures) / kFps * static_cast<double>(kbps) * 125 +
            static_cast<double>(previous_kbps) * 125 / 8) *
           1.15;
  };
  constexpr int kTwoSeconds = 2 * kFps;
  constexpr int kHalfSecond = kFps / 2;

  const std::size_t at_4000 = encode_noise(kTwoSeconds, true);
  ASSERT_TRUE(pipeline.encoder.set_bitrate(500).has_value());  // the floor makes it 1000
  const std::size_t at_1000 = encode_noise(kTwoSeconds, test.restarts);
  ASSERT_TRUE(pipeline.encoder.set_bitrate(700).has_value());  // still 1000: nothing happens
  const std::size_t still_1000 = encode_noise(kHalfSecond, false);
  ASSERT_TRUE(pipeline.encoder.set_bitrate(4000).has_value());
  const std::size_t again_4000 = encode_noise(kTwoSeconds, test.restarts);

  EXPECT_LE(static_cast<double>(at_4000), ceiling(kTwoSeconds, 4000, 4000));
  EXPECT_GE(static_cast<double>(at_4000), 0.5 * 2 * 4000 * 125);
  EXPECT_LE(static_cast<double>(at_1000), ceiling(kTwoSeconds, 1000, 4000));
  EXPECT_LE(static_cast<double>(still_1000), ceiling(kHalfSecond, 1000, 1000));
  EXPECT_LT(at_1000 * 2, at_4000);
  EXPECT_LT(at_1000 * 2, again_4000);
}

INSTANTIATE_TEST_SUITE_P(SoftwareEncoders, EncoderBitrateTest,
                         ::testing::Values(BitrateCase{"x264", VideoCodec::kH264, "libx264", false},
                                           BitrateCase{"x265", VideoCodec::kHevc, "libx265", true}),
                         bitrate_label);

}  // namespace
}  // namespace pellux::host::linux_desktop
