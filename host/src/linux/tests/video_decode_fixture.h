// Decoding what the encoder made, for the tests: libavcodec's own decoders, strict, and the
// conversion of a decoded picture back to BGRA with the same BT.709 limited-range matrix
// the converter writes.
//
// Threads: one test thread per object.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "linux/encoder_libav.h"
#include "linux/encoder_rules.h"

namespace pellux::host::linux_desktop::video_test {

class TestDecoder {
 public:
  explicit TestDecoder(VideoCodec codec);
  // The pictures that come out for one access unit (Annex B). An error fails the test.
  std::vector<FramePtr> decode(const std::vector<std::uint8_t>& access_unit);

 private:
  CodecContextPtr context_;
  bool ok_ = false;
};

// A decoded picture as BGRA (4 bytes per pixel, rows packed).
std::vector<std::uint8_t> to_bgra(const AVFrame& picture);

// Mean absolute difference of each of blue, green and red over two BGRA buffers.
std::array<double, 3> mean_abs_error(const std::vector<std::uint8_t>& a,
                                     const std::vector<std::uint8_t>& b);

}  // namespace pellux::host::linux_desktop::video_test
