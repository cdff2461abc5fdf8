#include "win/shot/gdi_screenshot.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "i18n/tr.h"
#include "imageconv/png.h"
#include "imageconv/screenshot_scale.h"
#include "log/log.h"
#include "os/text_win.h"
#include "platform/display_list.h"
#include "win/win_handles.h"

namespace pellux::host::win {
namespace {

std::unexpected<std::string> failed(std::string_view reason) {
  log(fmt::format("screenshot: {}", log_safe(reason)));
  return std::unexpected(i18n::tr(msg::kScreenshotFailed));
}

constexpr DWORD kCopyWithLayers = SRCCOPY | CAPTUREBLT;  // 0x40CC0020

}  // namespace

std::expected<platform::Screenshot, std::string> gdi_screenshot(
    std::span<const proto::DisplayInfo> displays, const platform::InputGeometryTable& input,
    std::optional<platform::DisplayId> display_id, std::optional<std::uint32_t> max_size) {
  auto chosen = platform::choose_display(displays, display_id);
  if (!chosen) return std::unexpected(chosen.error());
  const std::optional<platform::DesktopRect> rect = input.find(chosen->id);
  if (!rect) return std::unexpected(i18n::tr(msg::kDisplayNotFound));
  const LONG width = std::max<LONG>(1, rect->right - rect->left);
  const LONG height = std::max<LONG>(1, rect->bottom - rect->top);

  std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(width) *
                                 static_cast<std::size_t>(height) * 4);
  {
    ScreenDc screen(::GetDC(nullptr));
    if (!screen) return failed("GetDC: " + os::win32_error_text(::GetLastError()));
    MemoryDc memory(::CreateCompatibleDC(screen.get()));
    Bitmap bitmap(::CreateCompatibleBitmap(screen.get(), width, height));
    if (!memory || !bitmap) return failed("no compatible bitmap");
    {
      Selection selected(memory.get(), bitmap.get());
      if (!::BitBlt(memory.get(), 0, 0, width, height, screen.get(), rect->left, rect->top,
                    kCopyWithLayers)) {
        return failed("BitBlt: " + os::win32_error_text(::GetLastError()));
      }
    }
    BITMAPINFO info = top_down_bgra(width, height);
    const int lines = ::GetDIBits(memory.get(), bitmap.get(), 0, static_cast<UINT>(height),
                                  bgrx.data(), &info, DIB_RGB_COLORS);
    if (lines <= 0) return failed("GetDIBits gave no lines");
  }
  auto image = imageconv::screenshot_pixels(
      {bgrx, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
       static_cast<std::size_t>(width) * 4},
      max_size);
  bgrx = {};
  if (!image) return failed("the image could not be converted");
  auto png = imageconv::encode_png(*image);
  if (!png) return failed(png.error());
  return platform::Screenshot{std::move(*png), image->width, image->height, *chosen, *rect};
}

}  // namespace pellux::host::win
