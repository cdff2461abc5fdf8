#include "platform/audio_packet.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

namespace pellux::host::platform {
namespace {

using proto::Bytes;

Bytes floats_le(std::initializer_list<float> values) {
  Bytes out;
  for (float v : values) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  return out;
}

Bytes samples_tail(const Bytes& packet) {
  return Bytes(packet.begin() + kAudioPacketHeaderBytes, packet.end());
}

constexpr MixFormat kFloatStereo48k{48000, 2, 32, true};

TEST(AudioPacket, FloatSamplesAreClampedScaledAndTruncated) {
  struct Case {
    float x;
    std::int16_t pcm;
  };
  const Case cases[] = {
      {1.5f, 32767},   {1.0f, 32767},    {0.5f, 16383},   {0.0f, 0},
      {-0.5f, -16383},  // truncated toward zero
      {-1.0f, -32767}, {-1.5f, -32767},  {0.99999f, 32766}, {1e-5f, 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32767},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(pcm16_from_float(c.x), c.pcm) << c.x;
}

TEST(AudioPacket, FloatStereoLayout) {
  const Bytes packet =
      build_audio_packet(kFloatStereo48k, floats_le({0.5f, -1.0f, 1.5f, 0.0f}), 2, false);
  EXPECT_EQ(packet, (Bytes{0x00, 0x00, 0xBB, 0x80, 0x02,     // 48000 Hz, 2 channels
                           0xFF, 0x3F, 0x01, 0x80,           // 16383, −32767
                           0xFF, 0x7F, 0x00, 0x00}));        // 32767, 0
}

TEST(AudioPacket, ChannelsBecomeStereo) {
  struct Case {
    const char* what;
    MixFormat format;
    Bytes samples;
    std::uint32_t frames;
    Bytes expected_samples;
  };
  const Case cases[] = {
      {"mono 16-bit: both sides get channel 0",
       {44100, 1, 16, false},
       {0x34, 0x12, 0xFE, 0xFF},
       2,
       {0x34, 0x12, 0x34, 0x12, 0xFE, 0xFF, 0xFE, 0xFF}},
      {"5.1 float: channels 0 and 1, the rest left out",
       {48000, 6, 32, true},
       floats_le({0.5f, -0.5f, 1.0f, 1.0f, 1.0f, 1.0f}),
       1,
       {0xFF, 0x3F, 0x01, 0xC0}},
      {"stereo 16-bit is copied",
       {48000, 2, 16, false},
       {0x01, 0x00, 0x00, 0x80},
       1,
       {0x01, 0x00, 0x00, 0x80}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(samples_tail(build_audio_packet(c.format, c.samples, c.frames, false)),
              c.expected_samples)
        << c.what;
  }
}

TEST(AudioPacket, SilenceAndUnsupportedFormatsGiveZeroPairs) {
  const Bytes noise(480 * 8, 0x3F);  // 480 stereo float frames of 0.747, or loud integers
  struct Case {
    const char* what;
    MixFormat format;
    bool silent;
  };
  const Case cases[] = {
      {"the silent flag wins over the buffer's bytes", kFloatStereo48k, true},
      {"32-bit integer PCM", {48000, 2, 32, false}, false},
      {"24-bit integer PCM", {48000, 2, 24, false}, false},
      {"64-bit float", {48000, 2, 64, true}, false},
      {"no channels", {48000, 0, 32, true}, false},
  };
  for (const Case& c : cases) {
    const Bytes packet = build_audio_packet(c.format, noise, 480, c.silent);
    ASSERT_EQ(packet.size(), kAudioPacketHeaderBytes + 1920) << c.what;
    EXPECT_EQ(samples_tail(packet), Bytes(1920, 0)) << c.what;
  }
}

TEST(AudioPacket, FramesBeyondAShortBufferAreSilent) {
  // Four frames reported, bytes for one and a half: one pair converted, three silent, and
  // nothing read past the buffer.
  const Bytes samples = floats_le({0.5f, 0.5f, 0.5f});
  const Bytes packet = build_audio_packet(kFloatStereo48k, samples, 4, false);
  Bytes expected(16, 0);
  expected[0] = expected[2] = 0xFF;
  expected[1] = expected[3] = 0x3F;
  EXPECT_EQ(samples_tail(packet), expected);
}

TEST(AudioPacket, FloatMixFormats) {
  EXPECT_TRUE(mix_is_float(kWaveFormatIeeeFloat, 32));
  EXPECT_TRUE(mix_is_float(kWaveFormatExtensible, 32));
  EXPECT_FALSE(mix_is_float(kWaveFormatExtensible, 16));
  EXPECT_FALSE(mix_is_float(1, 32));  // WAVE_FORMAT_PCM
}

TEST(AudioPacket, QueueOf4000000BytesOrMoreDropsPackets) {
  EXPECT_TRUE(audio_packet_may_send(0));
  EXPECT_TRUE(audio_packet_may_send(3999999));
  EXPECT_FALSE(audio_packet_may_send(4000000));
  EXPECT_FALSE(audio_packet_may_send(4000001));
}

}  // namespace
}  // namespace pellux::host::platform
