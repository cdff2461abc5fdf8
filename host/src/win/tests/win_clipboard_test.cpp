#include "win/clipboard/win_clipboard.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imageconv/png.h"
#include "win/tests/win_desktop_fixture.h"

namespace pellux::host::win {
namespace {

// Puts raw blocks on the clipboard as another program would.
void put_blocks(std::initializer_list<std::pair<UINT, proto::Bytes>> blocks) {
  ASSERT_TRUE(::OpenClipboard(nullptr));
  ::EmptyClipboard();
  for (const auto& [format, bytes] : blocks) {
    HGLOBAL h = ::GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(::GlobalLock(h), bytes.data(), bytes.size());
    ::GlobalUnlock(h);
    ::SetClipboardData(format, h);
  }
  ::CloseClipboard();
}

proto::Bytes utf16z(const std::u16string& text) {
  proto::Bytes out(reinterpret_cast<const std::uint8_t*>(text.c_str()),
                   reinterpret_cast<const std::uint8_t*>(text.c_str()) + (text.size() + 1) * 2);
  return out;
}

std::optional<proto::Bytes> block(UINT format) {
  if (!::OpenClipboard(nullptr)) return std::nullopt;
  std::optional<proto::Bytes> out;
  if (HANDLE h = ::GetClipboardData(format)) {
    const auto* p = static_cast<const std::uint8_t*>(::GlobalLock(h));
    out = proto::Bytes(p, p + ::GlobalSize(h));
    ::GlobalUnlock(h);
  }
  ::CloseClipboard();
  return out;
}

UINT png_format() { return ::RegisterClipboardFormatW(L"PNG"); }

TEST(WinClipboard, TextRoundTripsAndEndsAtTheFirstNul) {
  PELLUX_NEEDS_DESKTOP();
  const std::uint32_t before = ::GetClipboardSequenceNumber();
  EXPECT_EQ(clipboard_write_text("h\u00e9llo \U0001F600"), 0u);
  EXPECT_NE(::GetClipboardSequenceNumber(), before) << "the host's own write changes the number";
  EXPECT_EQ(clipboard_read_text(), "h\u00e9llo \U0001F600");

  put_blocks({{CF_UNICODETEXT, utf16z(std::u16string(u"ab\0cd", 5))}});
  EXPECT_EQ(clipboard_read_text(), "ab");
  // A lone surrogate from another program is replaced, never fatal.
  put_blocks({{CF_UNICODETEXT, utf16z(u"x\xD800y")}});
  EXPECT_EQ(clipboard_read_text(), "x\uFFFDy");
}

TEST(WinClipboard, PrivateContentIsNeverRead) {
  PELLUX_NEEDS_DESKTOP();
  for (const wchar_t* mark :
       {L"Clipboard Viewer Ignore", L"ExcludeClipboardContentFromMonitorProcessing"}) {
    const proto::Bytes png = *imageconv::encode_png({1, 1, {1, 2, 3, 255}});
    put_blocks({{CF_UNICODETEXT, utf16z(u"secret")}, {::RegisterClipboardFormatW(mark), {0}}});
    EXPECT_FALSE(clipboard_read_text());
    put_blocks({{png_format(), png}, {::RegisterClipboardFormatW(mark), {0}}});
    EXPECT_FALSE(clipboard_read_image());
  }
}

TEST(WinClipboard, TextTakesPrecedenceOverAnImage) {
  PELLUX_NEEDS_DESKTOP();
  const proto::Bytes png = *imageconv::encode_png({1, 1, {1, 2, 3, 255}});
  put_blocks({{CF_UNICODETEXT, utf16z(u"caption")}, {png_format(), png}});
  EXPECT_FALSE(clipboard_read_image());
  put_blocks({{png_format(), png}});
  EXPECT_EQ(clipboard_read_image(), png);
}

TEST(WinClipboard, BitmapOfAnotherProgramBecomesAnOpaquePng) {
  PELLUX_NEEDS_DESKTOP();
  proto::Bytes dib(48, 0);  // 2 × 1, 32-bit, bottom-up, alpha bytes 0
  dib[0] = 40;
  dib[4] = 2;
  dib[8] = 1;
  dib[12] = 1;
  dib[14] = 32;
  const std::uint8_t pixels[8] = {10, 20, 30, 0, 40, 50, 60, 0};
  std::memcpy(dib.data() + 40, pixels, 8);
  put_blocks({{CF_DIB, dib}});
  const auto png = clipboard_read_image();
  ASSERT_TRUE(png);
  const auto decoded = imageconv::decode_png(*png, 100);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels, (std::vector<std::uint8_t>{30, 20, 10, 255, 60, 50, 40, 255}));
}

TEST(WinClipboard, MalformedBitmapsOfOtherProgramsGiveNothing) {
  PELLUX_NEEDS_DESKTOP();
  const auto header = [](std::int32_t width, std::int32_t height, std::uint16_t bits,
                         std::uint32_t compression, std::size_t pixel_bytes) {
    proto::Bytes dib(40 + pixel_bytes, 0);
    dib[0] = 40;
    std::memcpy(dib.data() + 4, &width, 4);
    std::memcpy(dib.data() + 8, &height, 4);
    dib[12] = 1;
    std::memcpy(dib.data() + 14, &bits, 2);
    std::memcpy(dib.data() + 16, &compression, 4);
    return dib;
  };
  const struct {
    const char* name;
    proto::Bytes dib;
  } cases[] = {
      {"shorter than its header", proto::Bytes(19, 0)},
      {"16 bits per pixel", header(1, 1, 16, 0, 4)},
      {"width 0", header(0, 1, 32, 0, 4)},
      {"negative width", header(-1, 1, 32, 0, 4)},
      {"height 0", header(1, 0, 32, 0, 4)},
      {"RLE compression", header(1, 1, 32, 1, 4)},
      {"pixels missing", header(4, 4, 32, 0, 12)},
      {"65536 × 65536 claimed in a tiny block", header(65536, -65536, 32, 0, 16)},
  };
  for (const auto& c : cases) {
    put_blocks({{CF_DIB, c.dib}});
    EXPECT_FALSE(clipboard_read_image()) << c.name;
  }
}

TEST(WinClipboard, ImageIsWrittenAsPngAndBitmapAndBadImagesLeaveTheClipboardAlone) {
  PELLUX_NEEDS_DESKTOP();
  const proto::Bytes gray = *imageconv::encode_png({1, 1, {0x5A, 0x5A, 0x5A, 255}});
  clipboard_write_image(gray);
  EXPECT_EQ(block(png_format()), gray) << "the PNG exactly as received";
  const auto dib = block(CF_DIB);
  ASSERT_TRUE(dib);
  ASSERT_GE(dib->size(), 44u);
  EXPECT_EQ((*dib)[0], 40);
  EXPECT_EQ(proto::Bytes(dib->begin() + 40, dib->begin() + 44),
            (proto::Bytes{0x5A, 0x5A, 0x5A, 255}));

  clipboard_write_text("kept");
  clipboard_write_image(proto::to_bytes("\x89PNG\r\n\x1a\nnot really"));
  proto::Bytes huge = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  clipboard_write_image(huge);
  EXPECT_EQ(clipboard_read_text(), "kept");
}

}  // namespace
}  // namespace pellux::host::win
