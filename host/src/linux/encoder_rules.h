// The encoder's choices that are plain computation: which encoders are tried in which order,
// the rate-control numbers for a bitrate, and how the render nodes are ordered. The encoder
// (encoder.h) calls these; they take and return plain values.
//
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellux::host::linux_desktop {

enum class VideoCodec : std::uint8_t { kH264, kHevc };

// One encoder to try: a libavcodec encoder name, and for a VA-API encoder the render node
// (a /dev/dri/renderD* path) it runs on. Software encoders have no node.
struct EncoderCandidate {
  std::string codec_name;
  std::string render_node;
  bool operator==(const EncoderCandidate&) const = default;
};

// VA-API on each render node in the given order first (the GPU does the work and the CPU stays
// free for capture), then the software encoder (libx264 / libx265).
std::vector<EncoderCandidate> encoder_candidates(VideoCodec codec,
                                                 std::span<const std::string> render_nodes);

// The render nodes among the names of a /dev/dri listing, in the order of their number
// ("renderD128" before "renderD129", "renderD99" before "renderD128"). Other names (card0,
// by-path) are left out.
std::vector<std::string> render_node_names(std::span<const std::string> dri_entries);

// libavcodec's rate-control fields for a target in kbit/s, in bits and bits per second. The
// rate is the host's encoder rule (platform::encoder_bitrate_bps): max(kbps, 1000) × 1000, so a
// client that asks for 500 still gets a 1000 kbit/s picture while the pipeline's congestion
// check keeps using 500; saturated at 2^32 − 1, where the buffer still fits libavcodec's int.
//
// Constant bitrate without filler: the average equals the VBV maximum rate, so the encoder never
// exceeds the target over a buffer's length, and a still desktop still costs almost nothing
// (no nal-hrd=cbr padding). The VBV buffer holds one eighth of a second, the same amount the
// pipeline lets wait in the outgoing queue before it skips frames: a frame that fills the
// buffer (a key frame of a busy desktop) is just what the queue takes, and no frame delays the
// next by more than 125 ms at the target rate. With a buffer of one frame interval instead,
// libx264 started a 720p30 test stream at 4 Mbit/s at QP 28, fell to QP 37 and took most of a
// second to sharpen; with 1/8 s it held QP 22 from the first picture.
struct RateControl {
  std::int64_t bit_rate = 0;  // AVCodecContext::bit_rate
  std::int64_t max_rate = 0;  // AVCodecContext::rc_max_rate
  int buffer_bits = 0;        // AVCodecContext::rc_buffer_size
  bool operator==(const RateControl&) const = default;
};
RateControl rate_control_for(std::uint64_t kbps);

// Whether a running encoder takes a new bitrate between frames. libavcodec's libx264 wrapper
// passes changed rate fields to x264_encoder_reconfig before the next frame (x264 honours
// them because VBV is on from the open); libx265 and the VA-API encoders read them only at open,
// so they are closed and opened again, which restarts the stream with a key frame.
bool changes_bitrate_in_place(std::string_view codec_name);

// Threads for the BGRA conversion (its bands or libswscale's slices): one per hardware thread
// the process may use, at most 8. The conversion no longer takes turns with the encoding: it
// runs on "vc-video" while "vc-encode" may still encode the picture before, so both may want
// the same cores. At 30 and 60 fps they seldom meet: a conversion starts at least one frame
// interval after the decision to encode the picture before, whose copy, conversion and encode
// (about 9 ms of a 1080p picture on four cores) are over by then; and a conversion is short
// (about 1 ms in four bands). Past 8 slices of a 1080p picture the hand-off costs more than the slices
// save (libswscale: 2.1 ms on 8 threads, 2.7 ms on 15).
int conversion_threads(unsigned hardware_threads);

}  // namespace pellux::host::linux_desktop
