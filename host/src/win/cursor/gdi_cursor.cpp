#include "win/cursor/gdi_cursor.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "imageconv/cursor_pixels.h"
#include "imageconv/png.h"
#include "platform/cursor_position.h"
#include "win/win_handles.h"

namespace pellux::host::win {
namespace {

// The bitmap's pixels as 32-bit top-down rows of `width` × `lines`; nothing when GetDIBits
// gives no line.
std::optional<std::vector<std::uint8_t>> read_bits(HDC dc, HBITMAP bitmap, LONG width, LONG lines) {
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(width) * static_cast<std::size_t>(lines) *
                                 4);
  BITMAPINFO info = top_down_bgra(width, lines);
  if (::GetDIBits(dc, bitmap, 0, static_cast<UINT>(lines), bits.data(), &info, DIB_RGB_COLORS) <=
      0) {
    return std::nullopt;
  }
  return bits;
}

}  // namespace

std::optional<platform::CursorShape> cursor_shape(HCURSOR cursor) {
  ICONINFO icon{};
  if (!::GetIconInfo(cursor, &icon)) return std::nullopt;
  Bitmap mask(icon.hbmMask);
  Bitmap color(icon.hbmColor);
  BITMAP size{};
  if (!::GetObjectW(color ? color.get() : mask.get(), sizeof(size), &size)) return std::nullopt;
  const LONG width = size.bmWidth;
  const LONG height = color ? size.bmHeight : size.bmHeight / 2;
  if (width <= 0 || height <= 0) return std::nullopt;

  ScreenDc dc(::GetDC(nullptr));
  if (!dc) return std::nullopt;
  std::optional<imageconv::RgbaImage> image;
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  if (!color) {
    auto bits = read_bits(dc.get(), mask.get(), width, height * 2);
    if (!bits) return std::nullopt;
    image = imageconv::monochrome_cursor(*bits, w, h);
  } else {
    auto bits = read_bits(dc.get(), color.get(), width, height);
    if (!bits) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> mask_bits =
        mask ? read_bits(dc.get(), mask.get(), width, height) : std::nullopt;
    std::optional<proto::ByteView> mask_view;
    if (mask_bits) mask_view = proto::ByteView(*mask_bits);
    image = imageconv::color_cursor(*bits, w, h, mask_view);
  }
  if (!image) return std::nullopt;
  auto png = imageconv::encode_png(*image);
  if (!png) return std::nullopt;
  return platform::CursorShape{std::move(*png), static_cast<double>(w), static_cast<double>(h),
                               static_cast<double>(icon.xHotspot),
                               static_cast<double>(icon.yHotspot)};
}

platform::CursorResult gdi_cursor_state(const platform::InputGeometryTable& input,
                                        const proto::DisplayInfo& display,
                                        platform::CursorSlot& slot) {
  const auto rect = input.find(display.id);
  if (!rect) return std::nullopt;
  CURSORINFO info{};
  info.cbSize = sizeof(info);
  if (!::GetCursorInfo(&info)) return std::nullopt;
  platform::CursorSample sample =
      platform::cursor_position(*rect, info.ptScreenPos.x, info.ptScreenPos.y);
  const auto handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(info.hCursor));
  if (info.hCursor == nullptr || slot.last_shape == handle) return sample;
  slot.last_shape = handle;
  sample.shape = cursor_shape(info.hCursor);
  return sample;
}

}  // namespace pellux::host::win
