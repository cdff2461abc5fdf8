/*
 * Checks how a clipboard image is chosen and limited: a PNG block is handed on byte for byte, a
 * bitmap block is converted to PNG only when the PNG block gives nothing, and block sizes outside
 * a range are turned down. The fallback test passes closures that record their names in a shared
 * list, so it sees which readers ran and in what order, as well as the resulting bytes.
 */
#include "imageconv/clipboard_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageconv/dib.h"
#include "imageconv/png.h"

namespace pellux::host::imageconv {
namespace {

// A 2 × 1 bottom-up 32-bit CF_DIB block whose alpha bytes are all 0.
proto::Bytes small_dib() {
  // 40 header bytes plus 2 pixels × 4 bytes. Fields are little-endian, so setting the low byte is
  // enough for these small values.
  proto::Bytes dib(48, 0);
  dib[0] = 40;
  dib[4] = 2;   // width
  dib[8] = 1;   // height
  dib[12] = 1;  // planes
  dib[14] = 32;
  const std::uint8_t pixels[8] = {10, 20, 30, 0, 40, 50, 60, 0};
  for (std::size_t i = 0; i < 8; ++i) dib[40 + i] = pixels[i];
  return dib;
}

TEST(ClipboardImage, PngFormIsHandedOnUnchangedOnlyWithItsSignatureAndWithinTheLimit) {
  const proto::Bytes png = *encode_png(RgbaImage{1, 1, {1, 2, 3, 4}});
  EXPECT_EQ(clipboard_png(png), png);
  proto::Bytes no_signature = png;
  no_signature[1] = 'X';
  EXPECT_FALSE(clipboard_png(no_signature));
  EXPECT_FALSE(clipboard_png(proto::Bytes{0x89, 'P', 'N'}));  // 3 bytes: too short
  // Carries a valid signature, so its length alone can cause the refusal; the zeros behind the
  // signature do not matter to this check.
  proto::Bytes oversized(kMaxClipboardPng + 1, 0);
  std::copy(png.begin(), png.begin() + 8, oversized.begin());
  EXPECT_FALSE(clipboard_png(oversized));
  oversized.resize(kMaxClipboardPng);
  EXPECT_TRUE(clipboard_png(oversized)) << "exactly 16 MiB is still handed on";
}

TEST(ClipboardImage, BitmapIsReadOnlyWhenThePngFormGivesNothing) {
  const proto::Bytes png = *encode_png(RgbaImage{1, 1, {9, 9, 9, 255}});
  std::vector<std::string> asked;
  // The name and data are captured by value because the returned reader outlives this call;
  // `asked` is shared by reference.
  const auto reader = [&asked](std::string name,
                               std::optional<proto::Bytes> data) -> ClipboardBlockReader {
    return [&asked, name, data] {
      asked.push_back(name);
      return data;
    };
  };

  EXPECT_EQ(read_clipboard_image_with(reader("png", png), reader("dib", small_dib())), png);
  EXPECT_EQ(asked, (std::vector<std::string>{"png"}));

  asked.clear();
  proto::Bytes broken = png;
  broken[0] = 0;  // a "PNG" block that is not one: the bitmap is used
  auto from_dib = read_clipboard_image_with(reader("png", broken), reader("dib", small_dib()));
  ASSERT_TRUE(from_dib);
  EXPECT_EQ(asked, (std::vector<std::string>{"png", "dib"}));
  // Compares decoded pixels rather than PNG bytes, which depend on the encoder's compression.
  auto decoded = decode_png(*from_dib, kMaxDibPixels);
  ASSERT_TRUE(decoded);
  // BGR(A=0) became opaque RGB: all-zero alpha means the writer had no alpha.
  EXPECT_EQ(decoded->pixels, (std::vector<std::uint8_t>{30, 20, 10, 255, 60, 50, 40, 255}));

  EXPECT_FALSE(read_clipboard_image_with(reader("png", std::nullopt), reader("dib", std::nullopt)));
  proto::Bytes short_dib = small_dib();
  short_dib.resize(45);  // the header promises 8 bytes of pixels
  EXPECT_FALSE(read_clipboard_image_with(reader("png", std::nullopt), reader("dib", short_dib)));
}

TEST(ClipboardImage, BlockSizeLimit) {
  // Both ends of the range are inclusive: 1 byte and exactly the maximum pass.
  EXPECT_FALSE(clipboard_block_readable(0));
  EXPECT_TRUE(clipboard_block_readable(1));
  EXPECT_TRUE(clipboard_block_readable(kMaxClipboardBlock));
  EXPECT_FALSE(clipboard_block_readable(kMaxClipboardBlock + 1));
}

}  // namespace
}  // namespace pellux::host::imageconv
