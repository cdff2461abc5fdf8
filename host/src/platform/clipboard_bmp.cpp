#include "platform/clipboard_bmp.h"

#include <limits>

namespace pellux::host::platform {
namespace {

constexpr std::uint32_t kBiBitfields = 3;

std::uint32_t u32_le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

std::uint16_t u16_le(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void put_u32_le(proto::Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The length of the info header plus the three masks that follow a 40-byte header with
// BI_BITFIELDS (BITMAPV4/V5 headers hold the masks inside). Nothing when the block is
// shorter than biSize or biSize is too small to hold biCompression.
std::optional<std::uint64_t> header_and_masks(proto::ByteView dib) {
  if (dib.size() < 20) return std::nullopt;
  const std::uint32_t bi_size = u32_le(dib.data());
  if (bi_size < 20 || bi_size > dib.size()) return std::nullopt;
  const std::uint32_t compression = u32_le(dib.data() + 16);
  return std::uint64_t{bi_size} + (compression == kBiBitfields && bi_size == 40 ? 12 : 0);
}

}  // namespace

std::optional<proto::Bytes> bmp_file_to_dib(proto::ByteView file) {
  if (file.size() < kBmpFileHeaderSize || file[0] != 'B' || file[1] != 'M') return std::nullopt;
  const proto::ByteView dib = file.subspan(kBmpFileHeaderSize);
  const std::optional<std::uint64_t> head = header_and_masks(dib);
  if (!head || *head > dib.size()) return std::nullopt;
  const std::uint64_t pixels = u32_le(file.data() + 10);
  if (pixels < kBmpFileHeaderSize + *head || pixels > file.size()) return std::nullopt;
  proto::Bytes out;
  out.reserve(static_cast<std::size_t>(*head + (file.size() - pixels)));
  out.insert(out.end(), dib.begin(), dib.begin() + static_cast<std::ptrdiff_t>(*head));
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(pixels), file.end());
  return out;
}

std::optional<proto::Bytes> bmp_file_from_dib(proto::ByteView dib) {
  const std::optional<std::uint64_t> head = header_and_masks(dib);
  if (!head) return std::nullopt;
  std::uint64_t palette = 0;
  if (u32_le(dib.data()) >= 36) {
    const std::uint16_t bits = u16_le(dib.data() + 14);
    const std::uint32_t used = u32_le(dib.data() + 32);
    palette =
        used != 0 ? std::uint64_t{used} * 4 : (bits <= 8 ? (std::uint64_t{1} << bits) * 4 : 0);
  }
  const std::uint64_t offset = kBmpFileHeaderSize + *head + palette;
  const std::uint64_t size = kBmpFileHeaderSize + dib.size();
  if (offset > size || size > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  proto::Bytes out;
  out.reserve(static_cast<std::size_t>(size));
  out.push_back('B');
  out.push_back('M');
  put_u32_le(out, static_cast<std::uint32_t>(size));
  put_u32_le(out, 0);  // bfReserved1, bfReserved2
  put_u32_le(out, static_cast<std::uint32_t>(offset));
  proto::append(out, dib);
  return out;
}

}  // namespace pellux::host::platform
