/*
 * Turns an encoded access unit into numbers a test can put a limit on: TestDecoder yields
 * pictures, to_bgra converts one to pixels, and mean_abs_error compares two pixel buffers. The
 * codec context lives on between decode calls, so one decoder must get the access units of one
 * stream in order, as later pictures may refer to earlier ones. Errors in decode are recorded as
 * non-fatal failures and the caller carries on.
 */
#include "video_decode_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

namespace pellux::host::linux_desktop::video_test {

TestDecoder::TestDecoder(VideoCodec codec) {
  const AVCodec* decoder =
      avcodec_find_decoder(codec == VideoCodec::kH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
  context_.reset(avcodec_alloc_context3(decoder));
  // Frame threading would delay pictures by some access units; one thread and the low-delay flag
  // avoid that.
  context_->thread_count = 1;
  context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Strict: a damaged or non-conforming stream fails the test instead of being
  // concealed.
  context_->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
  ok_ = avcodec_open2(context_.get(), decoder, nullptr) == 0;
}

std::vector<FramePtr> TestDecoder::decode(const std::vector<std::uint8_t>& access_unit) {
  std::vector<FramePtr> pictures;
  EXPECT_TRUE(ok_);
  PacketPtr packet(av_packet_alloc());
  EXPECT_EQ(av_new_packet(packet.get(), static_cast<int>(access_unit.size())), 0);
  // The packet's own buffer has the padding that libavcodec requires after the data, which the
  // vector lacks.
  std::memcpy(packet->data, access_unit.data(), access_unit.size());
  const int sent = avcodec_send_packet(context_.get(), packet.get());
  EXPECT_EQ(sent, 0) << av_error_text(sent);
  for (;;) {
    FramePtr picture(av_frame_alloc());
    const int result = avcodec_receive_frame(context_.get(), picture.get());
    // Not an error: the decoder wants the next access unit.
    if (result == AVERROR(EAGAIN)) break;
    EXPECT_EQ(result, 0) << av_error_text(result);
    if (result != 0) break;
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

std::vector<std::uint8_t> to_bgra(const AVFrame& picture) {
  SwsContextPtr scaler(sws_getContext(
      picture.width, picture.height, static_cast<AVPixelFormat>(picture.format), picture.width,
      picture.height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // Source range 0 is limited and destination range 1 is full, so luma 16 becomes 0 and 235
  // becomes 255. The last three values are neutral brightness, contrast and saturation, with 1 <<
  // 16 standing for 1.0.
  sws_setColorspaceDetails(scaler.get(), bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(picture.width) * picture.height * 4);
  std::uint8_t* planes[4] = {bgra.data(), nullptr, nullptr, nullptr};
  int strides[4] = {picture.width * 4, 0, 0, 0};
  sws_scale(scaler.get(), picture.data, picture.linesize, 0, picture.height, planes, strides);
  return bgra;
}

// Mean absolute difference of each of blue, green and red.
std::array<double, 3> mean_abs_error(const std::vector<std::uint8_t>& a,
                                     const std::vector<std::uint8_t>& b) {
  std::array<double, 3> sums{};
  // The fourth byte is skipped, and b must be at least as long as a.
  for (std::size_t i = 0; i + 3 < a.size(); i += 4) {
    for (int c = 0; c < 3; ++c) sums[c] += std::abs(int{a[i + c]} - int{b[i + c]});
  }
  for (double& sum : sums) sum /= static_cast<double>(a.size() / 4);
  return sums;
}

}  // namespace pellux::host::linux_desktop::video_test
