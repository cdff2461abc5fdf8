#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "imageconv/png.h"
#include "platform/display_list.h"
#include "win/cursor/gdi_cursor.h"
#include "win/display_walk_gdi.h"
#include "win/shot/gdi_screenshot.h"
#include "win/tests/win_desktop_fixture.h"

namespace pellux::host::win {
namespace {

std::vector<std::uint8_t> rgba_at(const imageconv::DecodedPng& png, std::uint32_t x,
                                  std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * png.width + x) * 4;
  return {png.pixels.begin() + static_cast<std::ptrdiff_t>(at),
          png.pixels.begin() + static_cast<std::ptrdiff_t>(at + 4)};
}

TEST(GdiCursor, MonochromeInversionPixelsBecomeTranslucentBlack) {
  PELLUX_NEEDS_DESKTOP();
  // 32 × 32 monochrome: the first row AND 1 XOR 1 (inverts the screen), the second AND 0
  // XOR 1 (white), the third AND 0 XOR 0 (black), the rest AND 1 XOR 0 (transparent).
  std::vector<std::uint8_t> and_plane(32 * 4, 0xFF), xor_plane(32 * 4, 0x00);
  for (int b = 0; b < 4; ++b) {
    xor_plane[b] = 0xFF;      // row 0
    and_plane[4 + b] = 0x00;  // row 1
    xor_plane[4 + b] = 0xFF;
    and_plane[8 + b] = 0x00;  // row 2
  }
  HCURSOR cursor = ::CreateCursor(nullptr, 3, 5, 32, 32, and_plane.data(), xor_plane.data());
  ASSERT_NE(cursor, nullptr);
  const auto shape = cursor_shape(cursor);
  ::DestroyCursor(cursor);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->width, 32);
  EXPECT_EQ(shape->height, 32);
  EXPECT_EQ(shape->hot_x, 3);
  EXPECT_EQ(shape->hot_y, 5);
  const auto png = imageconv::decode_png(shape->png, 4096);
  ASSERT_TRUE(png);
  EXPECT_EQ(rgba_at(*png, 7, 0), (std::vector<std::uint8_t>{0, 0, 0, 200}));
  EXPECT_EQ(rgba_at(*png, 7, 1), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(rgba_at(*png, 7, 2), (std::vector<std::uint8_t>{0, 0, 0, 255}));
  EXPECT_EQ(rgba_at(*png, 7, 3), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(GdiCursor, ColourPointerKeepsItsAlpha) {
  PELLUX_NEEDS_DESKTOP();
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = 16;
  header.bV5Height = -16;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_RGB;
  void* bits = nullptr;
  HDC dc = ::GetDC(nullptr);
  HBITMAP color = ::CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                     &bits, nullptr, 0);
  ::ReleaseDC(nullptr, dc);
  ASSERT_NE(color, nullptr);
  auto* px = static_cast<std::uint32_t*>(bits);
  for (int i = 0; i < 256; ++i) px[i] = 0x80102030;  // A 0x80, R 0x10, G 0x20, B 0x30
  HBITMAP mask = ::CreateBitmap(16, 16, 1, 1, nullptr);
  ICONINFO info{FALSE, 1, 2, mask, color};
  HCURSOR cursor = ::CreateIconIndirect(&info);
  ::DeleteObject(mask);
  ::DeleteObject(color);
  ASSERT_NE(cursor, nullptr);
  const auto shape = cursor_shape(cursor);
  ::DestroyCursor(cursor);
  ASSERT_TRUE(shape);
  const auto png = imageconv::decode_png(shape->png, 4096);
  ASSERT_TRUE(png);
  EXPECT_EQ(rgba_at(*png, 5, 5), (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x80}));
}

TEST(GdiCursor, PositionIsRelativeToTheDisplayAndTheShapeComesOnce) {
  PELLUX_NEEDS_DESKTOP();
  auto walked = walk_monitors_gdi();
  ASSERT_TRUE(walked);
  platform::DisplayGeometry geometry;
  const auto listing = platform::build_display_listing(*walked);
  geometry.publish(listing);
  ASSERT_FALSE(listing.displays.empty());
  const auto& display = listing.displays.front();
  ASSERT_TRUE(::SetCursorPos(100, 50));
  platform::CursorSlot slot;
  const auto first = gdi_cursor_state(*geometry.input(), display, slot);
  ASSERT_TRUE(first);
  EXPECT_DOUBLE_EQ(first->x, 100.0 / static_cast<double>(display.pixel_width));
  EXPECT_DOUBLE_EQ(first->y, 50.0 / static_cast<double>(display.pixel_height));
  EXPECT_TRUE(first->visible);
  const auto second = gdi_cursor_state(*geometry.input(), display, slot);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->shape) << "the same shape is sent once";
  proto::DisplayInfo unknown = display;
  unknown.id = 999;
  EXPECT_FALSE(gdi_cursor_state(*geometry.input(), unknown, slot));
}

LRESULT CALLBACK green_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(window, &paint);
    HBRUSH brush = ::CreateSolidBrush(RGB(0, 200, 0));
    ::FillRect(dc, &paint.rcPaint, brush);
    ::DeleteObject(brush);
    ::EndPaint(window, &paint);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

TEST(GdiScreenshot, ShowsAWindowsKnownColourAndScalesByBoxMeans) {
  PELLUX_NEEDS_DESKTOP();
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = green_window;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"PelluxScreenshotTest";
  ::RegisterClassW(&window_class);
  HWND window =
      ::CreateWindowExW(WS_EX_TOPMOST, L"PelluxScreenshotTest", L"", WS_POPUP | WS_VISIBLE, 200,
                        100, 64, 32, nullptr, nullptr, window_class.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  ::UpdateWindow(window);
  MSG message;
  for (int i = 0; i < 20; ++i) {
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    ::Sleep(25);
  }
  platform::DisplayGeometry geometry;
  const auto listing = platform::build_display_listing(*walk_monitors_gdi());
  geometry.publish(listing);
  const auto full = gdi_screenshot(listing.displays, *geometry.input(), std::nullopt, std::nullopt);
  const auto half = gdi_screenshot(listing.displays, *geometry.input(), std::nullopt,
                                   static_cast<std::uint32_t>(listing.displays[0].pixel_width / 2));
  ::DestroyWindow(window);
  ASSERT_TRUE(full) << full.error();
  const auto png = imageconv::decode_png(full->png, 100'000'000);
  ASSERT_TRUE(png);
  EXPECT_EQ(rgba_at(*png, 200, 100), (std::vector<std::uint8_t>{0, 200, 0, 255}));
  EXPECT_EQ(rgba_at(*png, 263, 131), (std::vector<std::uint8_t>{0, 200, 0, 255}));
  ASSERT_TRUE(half) << half.error();
  const auto small = imageconv::decode_png(half->png, 100'000'000);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, png->width / 2);
  EXPECT_EQ(rgba_at(*small, 110, 55), (std::vector<std::uint8_t>{0, 200, 0, 255}));

  EXPECT_FALSE(gdi_screenshot({}, *geometry.input(), std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace pellux::host::win
