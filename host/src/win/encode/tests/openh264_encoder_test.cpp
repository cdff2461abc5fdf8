/*
 * Drives OpenH264Encoder with made-up desktop pictures and checks the VideoFrame records it
 * returns, then checks the order in which open_with_fallback tries its encoders. desktop() paints
 * the picture, view() wraps it for submit_bgra(), and parse() splits the resulting record back
 * into parameter sets and NAL units. To judge picture quality, the units go through
 * Frame::annex_b() into Decoder and are compared plane by plane with a direct I420 conversion. The
 * fallback test needs no pictures: it passes in its own encoder walk and looks at the chosen name,
 * the error and the log lines.
 */
#include "win/encode/openh264_encoder.h"

#include <gtest/gtest.h>
#include <wels/codec_api.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/i420_convert.h"
#include "win/encode/stream_encoder.h"

namespace pellux::host::win {
namespace {

// One VideoFrame record taken apart: flags, size, parameter sets, access-unit NAL units.
struct Frame {
  // The tests expect 0x03 on a key frame and 0x02 on any other frame.
  std::uint8_t flags = 0;
  std::uint16_t width = 0, height = 0;
  std::vector<proto::Bytes> parameter_sets;
  std::vector<proto::Bytes> units;
  std::vector<int> unit_types() const {
    std::vector<int> types;
    // The low five bits of a NAL unit's first byte are its type: 0x65 & 0x1F is 5, an IDR slice.
    // An empty unit has no first byte, so units must hold at least one.
    for (const auto& u : units) types.push_back(u[0] & 0x1F);
    return types;
  }
  // Annex B again, for a decoder: parameter sets, then the units.
  proto::Bytes annex_b() const {
    proto::Bytes out;
    for (const auto* list : {&parameter_sets, &units}) {
      for (const auto& u : *list) {
        // The record stores lengths where Annex B wants start codes, so a 4-byte start code goes
        // before each unit.
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
      }
    }
    return out;
  }
};

// Reads the record in order: flags at byte 0, width at 9 and 10, height at 11 and 12, the number
// of parameter sets at 13. From byte 14 come the sets, each after a 2-byte length, then the access
// unit's NAL units, each after a 4-byte length. Bytes 1 to 8 are not looked at.
Frame parse(const proto::Bytes& b) {
  Frame f;
  EXPECT_GE(b.size(), 14U);
  // EXPECT_GE only records a failure and carries on, so this return keeps the fixed offsets below
  // within the record.
  if (b.size() < 14) return f;
  f.flags = b[0];
  // Numbers are big-endian: a width of 640 arrives as 0x02 0x80, and 2 * 256 + 128 gives 640.
  f.width = static_cast<std::uint16_t>(b[9] << 8 | b[10]);
  f.height = static_cast<std::uint16_t>(b[11] << 8 | b[12]);
  std::size_t at = 14;
  for (int i = 0; i < b[13]; ++i) {
    const std::size_t n = static_cast<std::size_t>(b[at] << 8 | b[at + 1]);
    f.parameter_sets.emplace_back(b.begin() + static_cast<long>(at + 2),
                                  b.begin() + static_cast<long>(at + 2 + n));
    at += 2 + n;
  }
  // Needs four bytes for another length; one to three left-over bytes end the loop and then fail
  // the check after it.
  while (at + 4 <= b.size()) {
    const std::size_t n = static_cast<std::size_t>(b[at]) << 24 |
                          static_cast<std::size_t>(b[at + 1]) << 16 |
                          static_cast<std::size_t>(b[at + 2]) << 8 | b[at + 3];
    EXPECT_LE(at + 4 + n, b.size());
    f.units.emplace_back(b.begin() + static_cast<long>(at + 4),
                         b.begin() + static_cast<long>(at + 4 + n));
    at += 4 + n;
  }
  EXPECT_EQ(at, b.size()) << "the access unit ends with its last unit";
  return f;
}

// A desktop-like BGRA picture: colour bands, a grey ramp and a block of text-sized noise,
// moved right by `shift` pixels.
std::vector<std::uint8_t> desktop(std::uint32_t w, std::uint32_t h, std::uint32_t shift) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  // The fixed seed gives the same noise on every call, so two pictures of one size differ only by
  // their shift.
  std::mt19937 random(7);
  std::vector<std::uint8_t> noise(64 * 64);
  for (auto& n : noise) n = (random() & 1) ? 240 : 20;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      // Adding w before subtracting keeps the unsigned sum from wrapping below zero. With w = 640
      // and shift = 8, x = 0 takes source column 632 and x = 8 takes column 0, so what leaves on
      // the right comes back on the left.
      const std::uint32_t sx = (x + w - shift % w) % w;
      const std::array<std::uint8_t, 3> bands[4] = {
          {{0x20, 0x40, 0x80}}, {{0xE0, 0xD0, 0x10}}, {{0x30, 0xA0, 0x30}}, {{0xF0, 0xF0, 0xF0}}};
      // Four vertical bands of equal width: at w = 640, sx = 200 gives 800 / 640 = 1, the second
      // band.
      const auto& c = bands[(sx * 4 / w) % 4];
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      // The ramp replaces the bands below the middle row and runs from 0 at the left to 254 at sx
      // = 639 of 640.
      if (y > h / 2) p[0] = p[1] = p[2] = static_cast<std::uint8_t>(sx * 255 / w);
      // Painted last, so the noise covers bands and ramp alike. A 64x64 block repeats every 160
      // columns and 128 rows; both offsets stay below 64 here, so the index ends at 63 * 64 + 63 =
      // 4095, the last noise byte.
      if (sx % 160 < 64 && y % 128 < 64) p[0] = p[1] = p[2] = noise[(y % 64) * 64 + sx % 160];
      p[3] = 0xFF;
    }
  }
  return px;
}

platform::BgraPicture view(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h) {
  // Rows follow each other without padding, so the stride is w * 4, or 2560 bytes at a width of
  // 640.
  return {px.data(), w, h, static_cast<std::size_t>(w) * 4};
}

platform::EncoderSettings settings(std::uint32_t w, std::uint32_t h, std::uint64_t kbps) {
  // The leading true selects H.264; the fallback test passes its h264 flag in the same place.
  return platform::encoder_settings_for(true, {w, h}, 30, kbps);
}

platform::MediaTime at(int frame) {
  // Pictures are 33 ms apart, so at(3) is 99 ms; the times are computed, not read from a clock,
  // and the same on every run.
  return platform::MediaTime(std::chrono::milliseconds(33 * frame));
}

// Parameter sets before every IDR and only there; the IDR cut into one slice per thread;
// an IDR exactly when asked; the encoder asks for one picture at a time.
TEST(OpenH264Encoder, KeyFramesOnlyWhenAskedEachWithItsParameterSets) {
  constexpr std::uint32_t w = 640, h = 360;
  // Four threads are asked for by number because the slice counts checked below depend on them.
  auto opened = OpenH264Encoder::open(settings(w, h, 4000), 4);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  OpenH264Encoder& encoder = **opened;
  EXPECT_EQ(encoder.threads(), 4U);
  EXPECT_EQ(encoder.name(), "OpenH264");
  EXPECT_TRUE(encoder.takes_bgra());
  EXPECT_FALSE(encoder.takes_textures());
  encoder.set_stream_start(at(0));
  // Key frames are asked for at the start, after three ordinary pictures and again after only one,
  // so a fixed key frame interval could not pass by chance.
  const std::vector<bool> asked = {true, false, false, false, true, false, true, false};
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(i);
    auto polled = encoder.poll();
    ASSERT_TRUE(polled.has_value());
    EXPECT_EQ(polled->need_input, 1U);
    // The second poll comes before any picture is handed in: the first request is still open, so
    // no further one may be made.
    EXPECT_EQ(encoder.poll()->need_input, 0U) << "one picture at a time";
    // Each picture moves the desktop 8 pixels further, which gives the P slices a real change to
    // code.
    const auto pixels = desktop(w, h, static_cast<std::uint32_t>(i) * 8);
    auto events = encoder.submit_bgra(view(pixels, w, h), asked[i], at(static_cast<int>(i)));
    ASSERT_TRUE(events.has_value()) << events.error();
    // The frame comes back from the very call that took the picture, so nothing is held over to a
    // later poll.
    EXPECT_EQ(events->outputs_handled, 1U);
    ASSERT_EQ(events->frames.size(), 1U);
    const Frame f = parse(events->frames[0]);
    EXPECT_EQ(f.width, w);
    EXPECT_EQ(f.height, h);
    const std::vector<int> types = f.unit_types();
    if (asked[i]) {
      EXPECT_EQ(f.flags, 0x03);
      ASSERT_EQ(f.parameter_sets.size(), 2U);
      EXPECT_EQ(f.parameter_sets[0][0] & 0x1F, 7) << "SPS first";
      EXPECT_EQ(f.parameter_sets[1][0] & 0x1F, 8) << "then PPS";
      // The vector holds four elements of value 5, not the pair 4 and 5; in the other branch, type
      // 1 is a slice of a non-IDR picture.
      EXPECT_EQ(types, std::vector<int>(4, 5)) << "four IDR slices, one per thread";
      // Byte 0 of the set is the NAL header and byte 1 is profile_idc, where 66 stands for
      // Baseline.
      EXPECT_EQ(f.parameter_sets[0][1], 66) << "baseline: no B-frames";
    } else {
      EXPECT_EQ(f.flags, 0x02);
      EXPECT_TRUE(f.parameter_sets.empty());
      EXPECT_EQ(types, std::vector<int>(4, 1)) << "P slices only";
    }
  }
}

// Wraps one OpenH264 decoder from creation to destruction. P frames are decoded against earlier
// pictures, so the frames of a stream must go to the same instance, in order, starting with its
// IDR.
struct Decoder {
  ISVCDecoder* decoder = nullptr;
  Decoder() {
    WelsCreateDecoder(&decoder);
    SDecodingParam p{};
    p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    decoder->Initialize(&p);
  }
  ~Decoder() {
    // The reverse of the constructor: the decoder is uninitialised before its handle is destroyed.
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
  }
  // The decoded picture's three planes, packed; empty when none came.
  std::array<std::vector<std::uint8_t>, 3> decode(const proto::Bytes& annex_b, std::uint32_t w,
                                                  std::uint32_t h) {
    // The library fills in these pointers to its own picture memory, so the planes are copied out
    // before the next decode call.
    unsigned char* planes[3] = {};
    SBufferInfo info{};
    decoder->DecodeFrameNoDelay(annex_b.data(), static_cast<int>(annex_b.size()), planes, &info);
    std::array<std::vector<std::uint8_t>, 3> out;
    // A status of 1 means a picture is ready; otherwise the caller gets three empty planes, which
    // the test checks for.
    if (info.iBufferStatus != 1) return out;
    for (int c = 0; c < 3; ++c) {
      // Chroma has half the width and height in 4:2:0: 640x360 for a 1280x720 picture.
      const std::uint32_t pw = c == 0 ? w : w / 2, ph = c == 0 ? h : h / 2;
      // Both chroma planes share the second stride.
      const int stride = info.UsrData.sSystemBuffer.iStride[c == 0 ? 0 : 1];
      for (std::uint32_t y = 0; y < ph; ++y) {
        // Copies only the pw visible bytes of each row, so the stride's padding does not end up in
        // the plane and its size can be compared with the reference.
        out[c].insert(out[c].end(), planes[c] + y * stride, planes[c] + y * stride + pw);
      }
    }
    return out;
  }
};

// At 8000 kbit/s a still desktop decodes back to the picture it was: a mean error below 4
// levels in each plane, the bound the Linux stream tests hold the whole road to.
TEST(OpenH264Encoder, DecodesBackToThePicture) {
  constexpr std::uint32_t w = 1280, h = 720;
  auto opened = OpenH264Encoder::open(settings(w, h, 8000));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const auto pixels = desktop(w, h, 0);
  std::vector<std::uint8_t> y(w * h), cb(w * h / 4), cr(w * h / 4);
  // Comparing in I420 leaves the loss from halving the chroma resolution out of the measured
  // error.
  ASSERT_TRUE(platform::bgra_to_i420(view(pixels, w, h),
                                     {y.data(), cb.data(), cr.data(), w, w / 2, {w, h}}, 1));
  Decoder decoder;
  std::array<std::vector<std::uint8_t>, 3> decoded;
  // One IDR and three P frames of the same picture. decoded is overwritten each time, so the
  // comparison below uses the last P frame and would also show errors that build up from frame to
  // frame.
  for (int i = 0; i < 4; ++i) {
    auto events = (*opened)->submit_bgra(view(pixels, w, h), i == 0, at(i));
    ASSERT_TRUE(events.has_value()) << events.error();
    ASSERT_EQ(events->frames.size(), 1U);
    decoded = decoder.decode(parse(events->frames[0]).annex_b(), w, h);
    ASSERT_FALSE(decoded[0].empty()) << "frame " << i << " decodes";
  }
  const std::vector<std::uint8_t>* reference[3] = {&y, &cb, &cr};
  for (int c = 0; c < 3; ++c) {
    ASSERT_EQ(decoded[c].size(), reference[c]->size());
    double sum = 0;
    for (std::size_t i = 0; i < decoded[c].size(); ++i) {
      sum += std::abs(int(decoded[c][i]) - int((*reference[c])[i]));
    }
    // For the 921,600 luma samples of 1280x720, the summed difference must stay under 3,686,400.
    EXPECT_LT(sum / static_cast<double>(decoded[c].size()), 4.0) << "plane " << c;
  }
}

// A lower target between frames lowers what each frame costs (measured: about 0.55 of the
// size); NV12 in memory encodes too.
TEST(OpenH264Encoder, BitrateChangeBetweenFramesLowersTheSize) {
  constexpr std::uint32_t w = 1280, h = 720;
  auto opened = OpenH264Encoder::open(settings(w, h, 8000));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  std::vector<std::uint8_t> nv12(platform::nv12_bytes({w, h}, w));
  // One generator runs through both phases, so no frame repeats the noise of the one before.
  std::mt19937 random(5);
  // Encodes count pictures from number first on and returns the bytes of the later half: phase(0,
  // 30) adds up frames 15 to 29, phase(30, 30) frames 45 to 59.
  auto phase = [&](int first, int count) {
    std::size_t bytes = 0;
    for (int i = first; i < first + count; ++i) {
      // The desktop with a new block of noise (a video playing) that nothing predicts.
      auto pixels = desktop(w, h, 0);
      for (std::uint32_t y = 100; y < 400; ++y) {
        for (std::size_t x = 200 * 4; x < 700 * 4; ++x) {
          pixels[y * w * 4 + x] = static_cast<std::uint8_t>(random());
        }
      }
      // The ASSERT macros return without a value and so cannot be used in a lambda that returns a
      // size; EXPECT and an explicit return do the job.
      EXPECT_TRUE(platform::bgra_to_nv12(view(pixels, w, h), {w, h}, w, nv12));
      auto events = (*opened)->submit_memory(nv12, w, i == 0, at(i));
      EXPECT_TRUE(events.has_value());
      if (!events) return bytes;
      // The second half of each phase, once the rate control has settled.
      if (i >= first + count / 2) {
        for (const auto& f : events->frames) bytes += f.size();
      }
    }
    return bytes;
  };
  const std::size_t high = phase(0, 30);
  (*opened)->set_bitrate(1000);
  // Numbering goes on at 30, so times keep rising and i == 0 asks for no second key frame, which
  // would add to the smaller total.
  const std::size_t low = phase(30, 30);
  // Unchanged settings would give about the same size in both phases.
  EXPECT_LT(low * 10, high * 7) << "8000 kbit/s: " << high << " bytes, 1000 kbit/s: " << low;
  // A buffer of 100 bytes is far too short for the picture and must come back as an error value.
  auto short_picture = (*opened)->submit_memory(std::span(nv12).first(100), w, false, at(61));
  ASSERT_FALSE(short_picture.has_value());
  EXPECT_EQ(short_picture.error(), "sample: picture smaller than the encoded size");
}

// OpenH264 comes last: only when the Media Foundation walk failed, only for H.264, and a
// failure of its own leaves the walk's error for the client.
TEST(StreamEncoder, OpenH264OnlyAfterTheWalkFailedAndOnlyForH264) {
  struct Case {
    const char* what;
    bool h264;
    // Whether the walk passed to open_with_fallback returns an encoder or walk_error.
    bool walk_starts;
    std::uint32_t width;  // 0: a size OpenH264 refuses
    std::string chosen;   // "" when the start fails
    // The expected log lines, compared in full except where OpenH264 is chosen.
    std::vector<std::string> logs;
  };
  const std::string walk_error = "No hardware video encoder found (update your graphics driver)";
  const Case cases[] = {
      {"the walk starts an encoder", true, true, 640, "walked", {}},
      {"nothing in the walk, H.264",
       true,
       false,
       640,
       "OpenH264",
       {"encoder: no Media Foundation encoder started (" + walk_error + "); using OpenH264",
        "encoder: OpenH264 (2 threads)"}},
      {"nothing in the walk, HEVC", false, false, 640, "", {}},
      {"OpenH264 refuses too",
       true,
       false,
       0,
       "",
       {"encoder: no Media Foundation encoder started (" + walk_error + "); using OpenH264",
        "encoder OpenH264 rejected: OpenH264: InitializeExt failed (1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A do-nothing encoder that reports success everywhere; the test only reads its name, to tell
    // that the walk's result was used.
    struct Walked final : PictureEncoder {
      bool takes_textures() const override { return true; }
      void set_stream_start(platform::MediaTime) override {}
      std::expected<EncoderEvents, std::string> poll() override { return EncoderEvents{}; }
      std::expected<EncoderEvents, std::string> submit_texture(ID3D11Texture2D*, bool,
                                                               platform::MediaTime) override {
        return EncoderEvents{};
      }
      std::expected<EncoderEvents, std::string> submit_memory(std::span<const std::uint8_t>,
                                                              std::size_t, bool,
                                                              platform::MediaTime) override {
        return EncoderEvents{};
      }
      void set_bitrate(std::uint64_t) override {}
      std::string_view name() const override { return "walked"; }
    };
    // Replaces the search for Media Foundation encoders, so the outcome does not depend on the
    // machine's graphics hardware.
    const EncoderFactory walk =
        [&](const platform::EncoderSettings&, ID3D11Device*,
            EncoderLog) -> std::expected<std::unique_ptr<PictureEncoder>, std::string> {
      if (c.walk_starts) return std::make_unique<Walked>();
      return std::unexpected(walk_error);
    };
    std::vector<std::string> logs;
    platform::EncoderSettings s = platform::encoder_settings_for(c.h264, {c.width, 360}, 30, 4000);
    // Two threads whatever this machine has, so the log line is known.
    auto opened = open_with_fallback(
        s, nullptr, [&](std::string_view line) { logs.emplace_back(line); }, walk);
    if (c.chosen.empty()) {
      ASSERT_FALSE(opened.has_value());
      // Even when OpenH264 was tried and refused, the error returned is the walk's; OpenH264's own
      // reason appears only in the log.
      EXPECT_EQ(opened.error(), walk_error);
    } else {
      ASSERT_TRUE(opened.has_value()) << opened.error();
      EXPECT_EQ((*opened)->name(), c.chosen);
    }
    if (c.chosen == "OpenH264") {
      ASSERT_EQ(logs.size(), 2U);
      EXPECT_EQ(logs[0], c.logs[0]);
      // Only the start of this line is compared, so the thread count in it may vary.
      EXPECT_TRUE(logs[1].starts_with("encoder: OpenH264 (")) << logs[1];
    } else {
      EXPECT_EQ(logs, c.logs);
    }
  }
}

}  // namespace
}  // namespace pellux::host::win
