#include "platform/clipboard_bmp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

namespace pellux::host::platform {
namespace {

void put_u32(proto::Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A BITMAPINFOHEADER (40 bytes) with the given fields; the rest 0.
proto::Bytes info_header(std::int32_t width, std::int32_t height, std::uint16_t bits,
                         std::uint32_t compression, std::uint32_t colours_used = 0) {
  proto::Bytes h;
  put_u32(h, 40);
  put_u32(h, static_cast<std::uint32_t>(width));
  put_u32(h, static_cast<std::uint32_t>(height));
  h.push_back(1);
  h.push_back(0);  // biPlanes
  h.push_back(static_cast<std::uint8_t>(bits));
  h.push_back(static_cast<std::uint8_t>(bits >> 8));
  put_u32(h, compression);
  for (int i = 0; i < 4; ++i) put_u32(h, 0);  // size image, x/y pixels per metre, used
  h.resize(32);
  put_u32(h, colours_used);
  put_u32(h, 0);  // important
  return h;
}

proto::Bytes file_header(std::uint32_t size, std::uint32_t offset) {
  proto::Bytes f{'B', 'M'};
  put_u32(f, size);
  put_u32(f, 0);
  put_u32(f, offset);
  return f;
}

proto::Bytes cat(std::initializer_list<proto::Bytes> parts) {
  proto::Bytes out;
  for (const proto::Bytes& p : parts) proto::append(out, p);
  return out;
}

TEST(ClipboardBmp, OneByOneBlockGetsItsFileHeader) {
  const proto::Bytes dib = cat({info_header(1, 1, 32, 0), {1, 2, 3, 4}});
  ASSERT_EQ(dib.size(), 44u);
  const auto file = bmp_file_from_dib(dib);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, cat({file_header(58, 54), dib}));
  EXPECT_EQ(bmp_file_to_dib(*file), dib);
}

TEST(ClipboardBmp, FileOffsetsFindThePixels) {
  const proto::Bytes pixels{10, 20, 30, 40, 50, 60, 70, 80};
  const proto::Bytes masks{0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};
  const proto::Bytes bitfields = info_header(2, 1, 32, 3);
  // BI_BITFIELDS with a 40-byte header: the masks stay between header and pixels.
  EXPECT_EQ(bmp_file_to_dib(cat({file_header(0, 66), bitfields, masks, pixels})),
            cat({bitfields, masks, pixels}));
  // A palette (allowed even at 32 bits) and padding before the pixels are left out.
  const proto::Bytes with_palette = info_header(2, 1, 32, 0, 2);
  const proto::Bytes gap(8 + 6, 0xEE);
  EXPECT_EQ(bmp_file_to_dib(cat({file_header(0, 54 + 14), with_palette, gap, pixels})),
            cat({with_palette, pixels}));
  // and counted again when a file is made of such a block.
  const auto back = bmp_file_from_dib(cat({with_palette, proto::Bytes(8, 0), pixels}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at(10), 54 + 8);
}

TEST(ClipboardBmp, MalformedFilesGiveNothing) {
  const proto::Bytes header = info_header(1, 1, 24, 0);
  const proto::Bytes pixels{1, 2, 3, 0};
  const proto::Bytes cases[] = {
      {},
      {'B', 'M'},
      cat({{'B', 'A'}, proto::Bytes(12, 0), header, pixels}),                        // not "BM"
      cat({file_header(0, 54), proto::Bytes(header.begin(), header.begin() + 30)}),  // short
      cat({file_header(0, 30), header, pixels}),   // pixels inside the header
      cat({file_header(0, 200), header, pixels}),  // pixels past the end
      cat({file_header(0, 54), {8, 0, 0, 0}, proto::Bytes(36, 0), pixels}),  // biSize 8
  };
  for (const proto::Bytes& file : cases) {
    EXPECT_EQ(bmp_file_to_dib(file), std::nullopt) << testing::PrintToString(file);
  }
  EXPECT_EQ(bmp_file_from_dib(proto::Bytes(header.begin(), header.begin() + 16)), std::nullopt);
}

}  // namespace
}  // namespace pellux::host::platform
