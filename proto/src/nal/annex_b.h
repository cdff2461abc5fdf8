// Cuts an H.264 / HEVC Annex B byte stream (ITU-T H.264 and H.265, Annex B) into its NAL
// units, so the video pipeline can keep parameter sets apart and re-frame every other unit
// with a 4-byte length.
#pragma once

#include <vector>

#include "common/bytes.h"

namespace pellux::proto {

// The NAL units of `stream` in stream order, as ranges of `stream` itself (no copies; they
// stay valid as long as the input does), without their start codes.
//
// A start code is the 3-byte sequence 00 00 01; after one is found the scan resumes right
// behind it, so a 4-byte start code 00 00 00 01 leaves its first zero at the end of the
// previous unit. Trailing zero bytes are removed from every unit except the last (that drops
// the extra zero of 4-byte start codes and any zero padding); a unit may thus be empty, and
// empty units are kept. Bytes before the first start code belong to no unit. Fewer than 3
// bytes, or no start code at all, give an empty list.
std::vector<ByteView> split_annex_b(ByteView stream);

}  // namespace pellux::proto
