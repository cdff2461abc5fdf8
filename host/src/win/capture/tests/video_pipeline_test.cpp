#include "win/capture/video_stream_start.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <dxgi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <wels/codec_api.h>

#include "i18n/tr.h"
#include "platform/nv12_convert.h"
#include "support/log_lines.h"
#include "support/recording_connection.h"
#include "win/capture/duplication.h"
#include "win/display/displays.h"
#include "x_root_fixture.h"

namespace pellux::host::win {
namespace {

using test_support::LogLines;

TEST(DuplicationUnavailable, OnlySessionWideFailuresFallBackToGdi) {
  struct Case {
    long hr;
    bool unavailable;
  };
  const Case cases[] = {
      {E_NOTIMPL, true},                           // Wine
      {DXGI_ERROR_UNSUPPORTED, true},              // basic display driver, Remote Desktop
      {DXGI_ERROR_SESSION_DISCONNECTED, true},     // a disconnected Remote Desktop session
      {DXGI_ERROR_NOT_CURRENTLY_AVAILABLE, true},  // every duplication slot taken
      {E_ACCESSDENIED, false},                     // the secure desktop: a real error
      {E_OUTOFMEMORY, false},
      {E_INVALIDARG, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(duplication_unavailable(c.hr), c.unavailable) << std::hex << c.hr;
  }
  EXPECT_EQ(i18n::tr_in(i18n::UiLanguage::English, msg::kDuplicateOutputFailed, {"x"}),
            "DuplicateOutput: x (make sure Pellux Remote isn’t running inside a Remote Desktop "
            "(RDP) session)");
}

// Under Wine: DXGI lists the display, the D3D11 device opens, DuplicateOutput is not
// implemented so the GDI capture takes over (logged once), and then no HEVC encoder of any
// kind exists (OpenH264 encodes H.264 only), so the start answers with the error reply the
// client sees. Where a PC has an encoder the stream starts instead, and the test stops it.
TEST(WinVideoStream, HevcStartGoesThroughTheFallbacksToTheEncoderError) {
  test_support::RecordingConnection connection;
  platform::DisplayGeometry geometry;
  LogLines log;
  StreamOptions options;
  options.video.log = log.sink();
  platform::StreamParams params;
  params.max_width = 1280;
  params.max_height = 720;
  params.fps = 30;
  params.bitrate_kbps = 4000;
  params.h264 = false;
  auto stream = start_video_stream(geometry, params, connection.sender(), options);
  if (stream) {
    GTEST_SKIP() << "this system streams " << stream->facts().display.name;
  }
  // The hook a desktop platform that lists displays itself uses answers the same.
  const auto displays = list_displays(geometry);
  const auto hooked =
      stream_starter(options)(displays, *geometry.capture(), params, connection.sender());
  ASSERT_FALSE(hooked.has_value());
  EXPECT_EQ(hooked.error(), stream.error());
  ASSERT_FALSE(geometry.capture()->entries().empty()) << stream.error();
  EXPECT_EQ(stream.error(), i18n::tr(msg::kNoHardwareEncoder));
  const std::vector<std::string> lines = log.lines();
  ASSERT_GE(lines.size(), 4U) << stream.error();
  EXPECT_EQ(lines[2], lines[0]) << "each start logs its fallback once";
  EXPECT_TRUE(lines[0].starts_with("video: desktop duplication unavailable (")) << lines[0];
  EXPECT_NE(lines[0].find("0x80004001"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("); capturing with GDI")) << lines[0];
  EXPECT_EQ(lines[1],
            "encoder: no hardware encoder started; trying the system's software encoders");
  connection.finish();
  EXPECT_TRUE(connection.frames().empty()) << "a failed start sends nothing";
}

// A synchronous stand-in for the encoder, which Wine lacks: it asks for one picture at a
// time, records what it is given (the key-frame flag and the luma at the picture's centre)
// and answers each picture with a two-byte "frame" of the same.
struct EncoderRecord {
  struct Picture {
    bool key = false;
    std::uint8_t luma = 0;
  };
  mutable std::mutex mutex;
  std::vector<Picture> pictures;
  std::vector<std::uint64_t> bitrates;
  platform::EncoderSettings settings;

  std::vector<Picture> snapshot() const {
    std::lock_guard lock(mutex);
    return pictures;
  }
  std::vector<std::uint64_t> bitrate_changes() const {
    std::lock_guard lock(mutex);
    return bitrates;
  }
};

class RecordingEncoder final : public PictureEncoder {
 public:
  explicit RecordingEncoder(std::shared_ptr<EncoderRecord> record) : record_(std::move(record)) {}
  bool takes_textures() const override { return false; }
  void set_stream_start(platform::MediaTime) override {}
  std::expected<EncoderEvents, std::string> poll() override {
    EncoderEvents events;
    if (!asked_) {
      asked_ = true;
      events.need_input = 1;
    }
    return events;
  }
  std::expected<EncoderEvents, std::string> submit_texture(ID3D11Texture2D*, bool,
                                                           platform::MediaTime) override {
    return std::unexpected(std::string("no textures here"));
  }
  std::expected<EncoderEvents, std::string> submit_memory(std::span<const std::uint8_t> nv12,
                                                          std::size_t pitch, bool key_frame,
                                                          platform::MediaTime) override {
    const platform::PixelSize size = record_->settings.size;
    const std::uint8_t luma = nv12[(size.height / 2) * pitch + size.width / 2];
    {
      std::lock_guard lock(record_->mutex);
      record_->pictures.push_back({key_frame, luma});
    }
    asked_ = false;
    EncoderEvents events;
    events.outputs_handled = 1;
    events.frames.push_back(proto::Bytes{static_cast<std::uint8_t>(key_frame ? 1 : 0), luma});
    return events;
  }
  void set_bitrate(std::uint64_t kbps) override {
    std::lock_guard lock(record_->mutex);
    record_->bitrates.push_back(kbps);
  }

 private:
  std::shared_ptr<EncoderRecord> record_;
  bool asked_ = false;
};

template <class Done>
bool wait_for(Done done, std::chrono::milliseconds guard = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + guard;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

std::uint8_t luma_of(testing::Rgb c) { return platform::bt709_limited(c.r, c.g, c.b).y; }

// The whole fallback path of a running stream under Wine: DXGI's display, the GDI capture
// of the painted X root, the NV12 conversion at the encoded size and the portable pacing,
// with the recording encoder in place of Media Foundation's.
TEST(WinVideoStream, GdiFallbackStreamsTheScreenAndFollowsItsChanges) {
  const testing::Rgb first{0x20, 0x40, 0x80};
  const testing::Rgb second{0xE0, 0xD0, 0x10};
  if (!testing::paint_solid(first)) GTEST_SKIP() << "no X root to paint";
  auto record = std::make_shared<EncoderRecord>();
  test_support::RecordingConnection connection;
  platform::DisplayGeometry geometry;
  LogLines log;
  StreamOptions options;
  options.video.log = log.sink();
  options.video.open_encoder =
      [record](const platform::EncoderSettings& settings, ID3D11Device*,
               EncoderLog) -> std::expected<std::unique_ptr<PictureEncoder>, std::string> {
    record->settings = settings;
    return std::make_unique<RecordingEncoder>(record);
  };
  platform::StreamParams params;
  params.max_width = 640;
  params.max_height = 640;
  params.fps = 30;
  params.bitrate_kbps = 3000;
  params.h264 = true;
  auto stream = start_video_stream(geometry, params, connection.sender(), options);
  ASSERT_TRUE(stream.has_value()) << stream.error();
  const platform::StreamFacts& facts = stream->facts();
  const double aspect = static_cast<double>(facts.rect.right - facts.rect.left) /
                        static_cast<double>(facts.rect.bottom - facts.rect.top);
  EXPECT_EQ(facts.width, 640);
  EXPECT_NEAR(static_cast<double>(facts.width) / static_cast<double>(facts.height), aspect, 0.02);
  EXPECT_EQ(record->settings.size.width, 640U);
  EXPECT_EQ(record->settings.fps, 30U);

  // The first picture is a key frame of the screen as painted; a still screen then gets
  // exactly its two repeats and nothing more.
  ASSERT_TRUE(wait_for([&] { return record->snapshot().size() >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  std::vector<EncoderRecord::Picture> pictures = record->snapshot();
  ASSERT_EQ(pictures.size(), 3U) << "one picture and two repeats of a still desktop";
  EXPECT_TRUE(pictures[0].key);
  EXPECT_FALSE(pictures[1].key);
  for (const auto& picture : pictures) EXPECT_EQ(picture.luma, luma_of(first));

  // A change is a new picture with the new colour.
  ASSERT_TRUE(testing::paint_solid(second));
  ASSERT_TRUE(wait_for([&] {
    const auto now = record->snapshot();
    return !now.empty() && now.back().luma == luma_of(second);
  }));
  pictures = record->snapshot();
  EXPECT_FALSE(pictures.back().key);

  // A key-frame request on the still desktop is answered at once by a repeat, and a
  // bitrate change reaches the encoder.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the repeats are spent
  const std::size_t before = record->snapshot().size();
  stream->request_key_frame();
  stream->set_bitrate(2500);
  ASSERT_TRUE(wait_for([&] { return record->snapshot().size() > before; }));
  EXPECT_TRUE(record->snapshot()[before].key);
  ASSERT_TRUE(wait_for([&] { return !record->bitrate_changes().empty(); }));
  EXPECT_EQ(record->bitrate_changes(), std::vector<std::uint64_t>{2500});

  const platform::PipelineCounters counters = stream->counters();
  { const platform::VideoStream ending = std::move(*stream); }  // stops and joins the pipeline
  pictures = record->snapshot();
  EXPECT_EQ(counters.frames_encoded, pictures.size());
  connection.finish();
  std::vector<proto::Bytes> sent;
  for (const auto& frame : connection.frames()) {
    if (frame.kind == proto::MessageKind::Video) sent.push_back(frame.payload);
  }
  ASSERT_EQ(sent.size(), pictures.size()) << "every encoder output reaches the connection";
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i],
              (proto::Bytes{static_cast<std::uint8_t>(pictures[i].key), pictures[i].luma}));
  }
  const std::vector<std::string> lines = log.lines();
  ASSERT_GE(lines.size(), 2U);
  EXPECT_TRUE(lines[0].ends_with("capturing with GDI")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("video ") &&
              lines[1].ends_with(" -> 640x" + std::to_string(facts.height) + " @30 H264"))
      << lines[1];
}

// The luma plane of each picture an H.264 stream of VideoFrame records decodes to (OpenH264's
// own decoder), with each record's flags.
struct DecodedStream {
  std::vector<std::uint8_t> flags;
  std::vector<std::vector<std::uint8_t>> luma;  // one per record that gave a picture
};

DecodedStream decode_stream(const std::vector<proto::Bytes>& records, std::uint32_t w,
                            std::uint32_t h) {
  DecodedStream out;
  ISVCDecoder* decoder = nullptr;
  if (WelsCreateDecoder(&decoder) != 0) return out;
  SDecodingParam p{};
  p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  decoder->Initialize(&p);
  for (const proto::Bytes& r : records) {
    if (r.size() < 14) continue;
    out.flags.push_back(r[0]);
    proto::Bytes annex_b;
    std::size_t at = 14;
    for (int i = 0; i < r[13]; ++i) {
      const std::size_t n = static_cast<std::size_t>(r[at] << 8 | r[at + 1]);
      annex_b.insert(annex_b.end(), {0, 0, 0, 1});
      annex_b.insert(annex_b.end(), r.begin() + static_cast<long>(at + 2),
                     r.begin() + static_cast<long>(at + 2 + n));
      at += 2 + n;
    }
    while (at + 4 <= r.size()) {
      const std::size_t n = static_cast<std::size_t>(r[at]) << 24 |
                            static_cast<std::size_t>(r[at + 1]) << 16 |
                            static_cast<std::size_t>(r[at + 2]) << 8 | r[at + 3];
      annex_b.insert(annex_b.end(), {0, 0, 0, 1});
      annex_b.insert(annex_b.end(), r.begin() + static_cast<long>(at + 4),
                     r.begin() + static_cast<long>(at + 4 + n));
      at += 4 + n;
    }
    unsigned char* planes[3] = {};
    SBufferInfo info{};
    decoder->DecodeFrameNoDelay(annex_b.data(), static_cast<int>(annex_b.size()), planes, &info);
    if (info.iBufferStatus != 1) continue;
    std::vector<std::uint8_t> y;
    for (std::uint32_t row = 0; row < h; ++row) {
      const unsigned char* line = planes[0] + row * info.UsrData.sSystemBuffer.iStride[0];
      y.insert(y.end(), line, line + w);
    }
    out.luma.push_back(std::move(y));
  }
  decoder->Uninitialize();
  WelsDestroyDecoder(decoder);
  return out;
}

double mean_error(const std::vector<std::uint8_t>& plane, std::uint8_t value) {
  double sum = 0;
  for (std::uint8_t v : plane) sum += std::abs(int(v) - int(value));
  return plane.empty() ? 255 : sum / static_cast<double>(plane.size());
}

// Under Wine, with nothing in place of the host's own encoder choice: Media Foundation has
// no encoder, so OpenH264 streams the GDI capture of the painted X root. The records decode
// back to the painted colours, a key frame (with its parameter sets) comes first and on
// request and not otherwise on a still desktop (a full-screen change may get one, the
// encoder's choice), and the statistics line names the encoder.
TEST(WinVideoStream, OpenH264StreamsTheScreenWhenMediaFoundationHasNoEncoder) {
  const testing::Rgb first{0x20, 0x40, 0x80};
  const testing::Rgb second{0xE0, 0xD0, 0x10};
  if (!testing::paint_solid(first)) GTEST_SKIP() << "no X root to paint";
  test_support::RecordingConnection connection;
  platform::DisplayGeometry geometry;
  LogLines log;
  StreamOptions options;
  options.video.log = log.sink();
  platform::StreamParams params;
  params.max_width = 640;
  params.max_height = 640;
  params.fps = 30;
  params.bitrate_kbps = 8000;
  params.h264 = true;
  auto stream = start_video_stream(geometry, params, connection.sender(), options);
  ASSERT_TRUE(stream.has_value()) << stream.error();
  const auto w = static_cast<std::uint32_t>(stream->facts().width);
  const auto h = static_cast<std::uint32_t>(stream->facts().height);
  auto has_line = [&](std::string_view part) {
    for (const std::string& line : log.lines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has_line("encoder: no Media Foundation encoder started (" +
                       i18n::tr(msg::kNoHardwareEncoder) + "); using OpenH264"));
  EXPECT_TRUE(has_line("encoder: OpenH264 ("));

  // A still desktop: the first picture and its two repeats, then nothing until asked.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const std::size_t before_request = connection.frames().size();
  stream->request_key_frame();
  ASSERT_TRUE(connection.wait_for_frames(before_request + 1, std::chrono::seconds(5)));
  ASSERT_TRUE(testing::paint_solid(second));
  // The statistics line comes 5 s after the start.
  EXPECT_TRUE(wait_for([&] { return has_line(", encoder OpenH264"); }, std::chrono::seconds(8)));
  { const platform::VideoStream ending = std::move(*stream); }
  connection.finish();
  std::vector<proto::Bytes> sent;
  for (const auto& frame : connection.frames()) {
    if (frame.kind == proto::MessageKind::Video) sent.push_back(frame.payload);
  }
  ASSERT_GE(sent.size(), 4U);
  const DecodedStream decoded = decode_stream(sent, w, h);
  ASSERT_EQ(decoded.luma.size(), sent.size()) << "every record decodes to a picture";
  EXPECT_EQ(decoded.flags.front(), 0x03) << "a key frame first";
  EXPECT_EQ(sent.front()[13], 2) << "with SPS and PPS";
  const auto all = connection.frames();
  std::size_t video_before = 0;  // video records before the request: the next one answers it
  for (std::size_t i = 0; i < before_request; ++i) {
    video_before += all[i].kind == proto::MessageKind::Video ? 1 : 0;
  }
  ASSERT_LT(video_before, decoded.flags.size());
  EXPECT_EQ(decoded.flags[video_before], 0x03) << "the picture sent on request is a key frame";
  EXPECT_EQ(sent[video_before][13], 2);
  EXPECT_EQ(std::count(decoded.flags.begin(), decoded.flags.begin() + long(video_before), 0x03), 1)
      << "no other key frame on the still desktop";
  const std::uint8_t y1 = platform::bt709_limited(first.r, first.g, first.b).y;
  const std::uint8_t y2 = platform::bt709_limited(second.r, second.g, second.b).y;
  EXPECT_LT(mean_error(decoded.luma.front(), y1), 4.0);
  EXPECT_LT(mean_error(decoded.luma.back(), y2), 4.0);
  for (const std::string& line : log.lines()) {
    if (line.starts_with("video: ") && line.find("fps encoded") != std::string::npos) {
      EXPECT_TRUE(line.ends_with(" kbps target, encoder OpenH264")) << line;
    }
  }
}

}  // namespace
}  // namespace pellux::host::win
