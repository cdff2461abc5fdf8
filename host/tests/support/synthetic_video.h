// The frames the fake pipeline sends: real VideoFrame bodies (the kind 13 layout: flags,
// timestamp, encoded size, no parameter sets) around a one-NAL access unit that carries a
// sequence number instead of picture data. Tests read them back with read_synthetic_frame.
#pragma once

#include <cstdint>
#include <optional>

#include "common/bytes.h"

namespace pellux::host::test_support {

struct SyntheticFrame {
  bool key_frame = false;
  bool h264 = false;
  std::uint64_t timestamp_us = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t sequence = 0;  // 0 for the first frame of a stream
  bool operator==(const SyntheticFrame&) const = default;
};

proto::Bytes make_synthetic_frame(const SyntheticFrame& frame);
// Nothing for bytes that make_synthetic_frame did not produce.
std::optional<SyntheticFrame> read_synthetic_frame(proto::ByteView bytes);

}  // namespace pellux::host::test_support
