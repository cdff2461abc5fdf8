/*
 * Sorts the units of one encoder output into a length-prefixed access unit and a separate list of
 * parameter sets, then builds a frame from them. The store has to take an output before its frame
 * is built, because the frame gets its parameter sets from the store and not from the output.
 */
#include "platform/nal_rules.h"

namespace pellux::host::platform {

NalRole nal_role(std::uint8_t first_byte, bool h264) {
  const std::uint8_t type = nal_type(first_byte, h264);
  if (h264) {
    switch (type) {
      case 7:
      case 8:
        return NalRole::kParameterSet;
      case 9:
        return NalRole::kDropped;
      case 5:
        return NalRole::kKeyPayload;
      default:
        return NalRole::kPayload;
    }
  }
  if (type >= 32 && type <= 34) return NalRole::kParameterSet;
  if (type == 35) return NalRole::kDropped;
  if (type >= 16 && type <= 21) return NalRole::kKeyPayload;
  return NalRole::kPayload;
}

EncoderOutput sort_encoder_output(std::span<const proto::ByteView> units, bool h264) {
  EncoderOutput out;
  for (const proto::ByteView unit : units) {
    if (unit.empty()) continue;
    switch (nal_role(unit[0], h264)) {
      case NalRole::kParameterSet:
        out.parameter_sets.emplace_back(unit.begin(), unit.end());
        break;
      case NalRole::kDropped:
        break;
      case NalRole::kKeyPayload:
        out.key_frame = true;
        [[fallthrough]];
      case NalRole::kPayload: {
        const std::size_t at = out.access_unit.size();
        // A 5-byte unit at offset 0 fills 9 bytes: 00 00 00 05, then the unit itself; the next
        // length starts at offset 9.
        out.access_unit.resize(at + 4);
        proto::put_u32_be(out.access_unit.data() + at, static_cast<std::uint32_t>(unit.size()));
        proto::append(out.access_unit, unit);
        break;
      }
    }
  }
  return out;
}

bool ParameterSetStore::take(const EncoderOutput& output) {
  if (!output.parameter_sets.empty()) {
    sets_ = output.parameter_sets;
    // False even for a key frame: the sets just stored serve it, so no sequence header is needed.
    return false;
  }
  return output.key_frame && sets_.empty();
}

void ParameterSetStore::fill_from_sequence_header(std::span<const proto::ByteView> units) {
  for (const proto::ByteView unit : units) {
    // This appends and doesn't replace, so it relies on being called after take returned true,
    // when the store is empty.
    if (!unit.empty()) sets_.emplace_back(unit.begin(), unit.end());
  }
}

std::optional<proto::Bytes> frame_for_output(const EncoderOutput& output,
                                             const ParameterSetStore& store, bool h264,
                                             std::uint64_t timestamp_us, std::uint16_t width,
                                             std::uint16_t height) {
  if (output.access_unit.empty()) return std::nullopt;
  return build_video_frame({output.key_frame, h264, timestamp_us, width, height}, store.sets(),
                           output.access_unit);
}

}  // namespace pellux::host::platform
