// What happens to each NAL unit of the encoder's output, the parameter sets a stream keeps,
// and the VideoFrame made from one output.
//
// Collecting one output (after ProcessOutput / avcodec_receive_packet gave its bytes):
//   units  = proto::split_annex_b(bytes)
//   output = sort_encoder_output(units, h264)
//   if (store.take(output))                        // a key frame, and no sets known yet
//     store.fill_from_sequence_header(proto::split_annex_b(<the codec's sequence header>))
//   if (auto frame = frame_for_output(output, store, h264, timestamp, E)) send (13, *frame)
// The sequence header is the output type's MF_MT_MPEG_SEQUENCE_HEADER on Windows and the
// context's extradata (Annex B with AV_CODEC_FLAG_GLOBAL_HEADER) on Linux.
//
// Threads: pure functions, and a store owned by the pipeline thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "platform/video_frame.h"

namespace pellux::host::platform {

enum class NalRole {
  kPayload,       // goes into the access unit
  kKeyPayload,    // goes into the access unit and makes the frame a key frame
  kParameterSet,  // kept apart: SPS, PPS (H.264); VPS, SPS, PPS (HEVC)
  kDropped,       // access unit delimiter: the 4-byte framing already delimits the unit
};

// The NAL unit type from a unit's first byte: first & 0x1F for H.264,
// (first >> 1) & 0x3F for HEVC.
constexpr std::uint8_t nal_type(std::uint8_t first_byte, bool h264) {
  return h264 ? static_cast<std::uint8_t>(first_byte & 0x1F)
              : static_cast<std::uint8_t>((first_byte >> 1) & 0x3F);
}

// H.264: 7 and 8 parameter sets, 9 dropped, 5 (IDR slice) key, others payload.
// HEVC: 32, 33 and 34 parameter sets, 35 dropped, 16..21 (BLA, IDR, CRA) key, others payload.
NalRole nal_role(std::uint8_t first_byte, bool h264);

// One encoder output, sorted.
struct EncoderOutput {
  // Every payload unit as a 4-byte big-endian length and its bytes, in stream order.
  proto::Bytes access_unit;
  bool key_frame = false;
  // The output's in-band parameter sets, in stream order.
  std::vector<proto::Bytes> parameter_sets;
  bool operator==(const EncoderOutput&) const = default;
};

// Sorts the units of one output by nal_role; empty units are skipped.
EncoderOutput sort_encoder_output(std::span<const proto::ByteView> units, bool h264);

// The parameter sets of a stream, empty at its start, repeated in front of every key frame.
class ParameterSetStore {
 public:
  // An output with in-band parameter sets replaces the stored ones with its own. Returns
  // true when the output is a key frame and the store is still empty: the backend then
  // reads the codec's sequence header and hands its units to fill_from_sequence_header.
  bool take(const EncoderOutput& output);
  // Stores every non-empty unit of the sequence header, in order.
  void fill_from_sequence_header(std::span<const proto::ByteView> units);
  std::span<const proto::Bytes> sets() const { return sets_; }
  // At the end of a stream.
  void clear() { sets_.clear(); }

 private:
  std::vector<proto::Bytes> sets_;
};

// The VideoFrame for `output`: its key flag, the codec flag, the timestamp, E, and on key
// frames every stored parameter set (none known: n = 0). Nothing when the access unit is
// empty, as for an output made only of parameter sets and delimiters.
std::optional<proto::Bytes> frame_for_output(const EncoderOutput& output,
                                             const ParameterSetStore& store, bool h264,
                                             std::uint64_t timestamp_us, std::uint16_t width,
                                             std::uint16_t height);

}  // namespace pellux::host::platform
