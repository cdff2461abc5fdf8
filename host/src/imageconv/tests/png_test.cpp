// The PNG adapter on both systems (libpng on Linux, WIC on Windows). The cases that need
// PNG forms written by libpng itself (palettes with transparency, interlacing, bit depths
// below 8) run where libpng is; the rest build their files by hand and run on both.
#include "imageconv/png.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imageconv/dib.h"

#ifndef _WIN32
#include <png.h>

#include <csetjmp>
#endif

namespace pellux::host::imageconv {
namespace {

// ---- PNG files built by hand: the chunks with their CRCs, the image data as one stored
// (uncompressed) deflate block, so a test states exactly which form it feeds the decoder.

std::uint32_t crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0xffffffffu) {
  // Bitwise CRC with the reflected polynomial. `0u - (crc & 1u)` is all ones when the low bit is
  // set and 0 otherwise, so the polynomial is mixed in only for a set bit. The result is returned
  // without the final inversion, which the caller must apply.
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return crc;
}

// Appends v highest byte first, the order PNG uses: 33 becomes 00 00 00 21 in hex.
void put32(proto::Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the data alone, while the CRC covers type and data; that is why the two are
// joined in `typed` before the sum is taken. `type` must have at least 4 characters.
void chunk(proto::Bytes& out, const char* type, const proto::Bytes& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  proto::Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  put32(out, crc32(typed.data(), typed.size()) ^ 0xffffffffu);
}

// Signature, IHDR (no interlace), an optional PLTE, and IDAT with `rows` (each row gets
// filter byte 0) unless `rows` is empty, then IEND.
proto::Bytes hand_png(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t color,
                      const std::vector<proto::Bytes>& rows, const proto::Bytes& palette = {}) {
  proto::Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  proto::Bytes ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  // After depth and colour type come compression, filter and interlace, all 0. That makes 13 bytes
  // of IHDR data.
  ihdr.insert(ihdr.end(), {depth, color, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  if (!palette.empty()) chunk(out, "PLTE", palette);
  // Leaves out IEND as well as IDAT, so the result is a file that stops after its header chunks.
  if (rows.empty()) return out;
  proto::Bytes raw;
  for (const auto& row : rows) {
    raw.push_back(0);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  // The Adler-32 checksum that closes a zlib stream, taken over the uncompressed bytes including
  // the filter bytes. For the raw bytes 0 and 0x5A, a goes 1, 91 and b goes 1, 92, so the stored
  // value is 92 × 65536 + 91.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  // Two bytes of zlib header, then 0x01 for a final stored block, then the length and its
  // complement, each low byte first: 2 raw bytes give 02 00 FD FF. The length field has 16 bits,
  // so the rows with their filter bytes must not exceed 65535 bytes.
  proto::Bytes z{0x78, 0x01, 0x01, static_cast<std::uint8_t>(raw.size() & 0xff),
                 static_cast<std::uint8_t>(raw.size() >> 8), static_cast<std::uint8_t>(~raw.size() & 0xff),
                 static_cast<std::uint8_t>((~raw.size() >> 8) & 0xff)};
  z.insert(z.end(), raw.begin(), raw.end());
  put32(z, (b << 16) | a);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

#ifndef _WIN32
// Called by libpng for each piece of output; the io pointer is the buffer that write_png registers
// with png_set_write_fn.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<proto::Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// A PNG in any of libpng's forms, written with libpng directly. `rows` holds the packed
// rows as libpng expects them for the colour type and depth; an empty `rows` writes the
// header only (as a file cut off after IHDR).
struct PngForm {
  // The tests fill this struct by position, so reordering or inserting a field changes the meaning
  // of their initialisers.
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  int bit_depth = 8;
  bool interlace = false;
  std::vector<png_color> palette;
  // May be shorter than the palette, in which case the remaining entries are opaque: with {red,
  // blue} and {0x40}, red gets alpha 0x40 and blue 255.
  std::vector<png_byte> trns;              // palette alpha values
  std::optional<png_color_16> trns_color;  // gray / RGB transparent colour
  std::vector<std::vector<png_byte>> rows;
};

proto::Bytes write_png(const PngForm& form) {
  proto::Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Built before setjmp and left unchanged afterwards, so a jump back on error neither skips its
  // construction nor finds it in an uncertain state.
  std::vector<png_bytep> rows;
  for (const auto& row : form.rows) rows.push_back(const_cast<png_bytep>(row.data()));
  // setjmp returns 0 at first. An error in a later libpng call jumps back here with another value,
  // so the structs are freed and the test is marked as failed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the test image";
    return {};
  }
  png_set_write_fn(png, &out, append_bytes, nullptr);
  // Raises libpng's own limits to the largest side PNG allows, so they do not stop a form with a
  // very large header.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, form.width, form.height, form.bit_depth, form.color_type,
               form.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!form.palette.empty()) {
    png_set_PLTE(png, info, form.palette.data(), static_cast<int>(form.palette.size()));
  }
  // Palette files use the list of alpha values, gray and RGB files the single colour; the one that
  // is not set is passed as null.
  if (!form.trns.empty() || form.trns_color) {
    png_set_tRNS(png, info, form.trns.empty() ? nullptr : form.trns.data(),
                 static_cast<int>(form.trns.size()), form.trns_color ? &*form.trns_color : nullptr);
  }
  // Writes the chunks that precede the image data, so the palette and transparency have to be set
  // before this call.
  png_write_info(png, info);
  if (!rows.empty()) {
    // Takes whole rows even for Adam7, since png_write_image makes the interlace passes itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

#endif  // _WIN32

// The standard fixes the sequence of mt19937, so a given seed yields the same pixels on both
// systems and a failure can be repeated.
RgbaImage random_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::mt19937 random(seed);
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (auto& byte : image.pixels) byte = static_cast<std::uint8_t>(random());
  return image;
}

TEST(Png, EncodedRgbaDecodesToTheSamePixels) {
  // The sides include the smallest image and a width that does not fit in one byte. Alpha is
  // random too, so a codec that premultiplied the colours on the way would not give the same
  // pixels back.
  for (auto [w, h] : {std::pair{1u, 1u}, std::pair{3u, 5u}, std::pair{257u, 31u}}) {
    const RgbaImage image = random_image(w, h, w * 1000 + h);
    auto png = encode_png(image);
    ASSERT_TRUE(png) << png.error();
    auto decoded = decode_png(*png, kMaxDibPixels);
    ASSERT_TRUE(decoded) << w << "x" << h;
    EXPECT_EQ(decoded->width, w);
    EXPECT_EQ(decoded->height, h);
    EXPECT_EQ(decoded->layout, PngLayout::kRgba);
    EXPECT_EQ(decoded->pixels, image.pixels);
  }
}

TEST(Png, EncodeWritesEightBitRgbaWithoutInterlace) {
  auto png = encode_png(random_image(2, 2, 7));
  ASSERT_TRUE(png) << png.error();
  // IHDR right after the signature: length, "IHDR", width, height, depth, colour type,
  // compression, filter, interlace.
  ASSERT_GE(png->size(), 33u);
  // The signature takes 8 bytes and the chunk length 4, so the type starts at 12, the width at 16,
  // the height at 20 and the depth at 24.
  EXPECT_EQ(proto::as_text(proto::ByteView(*png).subspan(12, 4)), "IHDR");
  EXPECT_EQ((*png)[24], 8);  // bits per channel
  EXPECT_EQ((*png)[25], 6);  // RGBA
  EXPECT_EQ((*png)[28], 0);  // no interlace
}

TEST(Png, EncodeRefusesPixelsThatDoNotMatchTheSize) {
  RgbaImage image = random_image(2, 2, 1);
  // Leaves 15 bytes where 2 × 2 × 4 = 16 are needed.
  image.pixels.pop_back();
  auto png = encode_png(image);
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error(), "PNG encode: the pixels do not match the image size");
  EXPECT_FALSE(encode_png(RgbaImage{}));
}

TEST(Png, DecodeGivesTheLayoutOfTheFileOnEverySystem) {
  // The 16-bit rows show that the low byte is dropped, not rounded: the sample 0x01FF must give 1,
  // although it lies closer to 2 on the 8-bit scale. The palette row {1, 0} picks the second entry
  // first, so blue comes before red.
  const struct {
    std::string name;
    proto::Bytes png;
    PngLayout layout;
    std::vector<std::uint8_t> pixels;
  } cases[] = {
      {"gray 8", hand_png(2, 1, 8, 0, {{7, 200}}), PngLayout::kGray, {7, 200}},
      {"gray 16 keeps the high byte", hand_png(1, 1, 16, 0, {{0x12, 0x34}}), PngLayout::kGray, {0x12}},
      {"rgb", hand_png(1, 2, 8, 2, {{1, 2, 3}, {4, 5, 6}}), PngLayout::kRgb, {1, 2, 3, 4, 5, 6}},
      {"rgba 16 keeps the high bytes", hand_png(1, 1, 16, 6, {{1, 0xff, 2, 0xff, 3, 0xff, 4, 0xff}}),
       PngLayout::kRgba, {1, 2, 3, 4}},
      {"palette without transparency", hand_png(2, 1, 8, 3, {{1, 0}}, {255, 0, 0, 0, 0, 255}),
       PngLayout::kRgb, {0, 0, 255, 255, 0, 0}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_png(c.png, kMaxDibPixels);
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(decoded->layout, c.layout) << c.name;
    EXPECT_EQ(decoded->pixels, c.pixels) << c.name;
  }
}

#ifndef _WIN32
TEST(Png, DecodeNormalisesEachFormToOneOfFourLayouts) {
  struct Case {
    std::string name;
    PngForm form;
    PngLayout layout;
    std::vector<std::uint8_t> pixels;
  };
  const png_color red{255, 0, 0}, blue{0, 0, 255};
  png_color_16 gray_key{};
  // Marks gray 7 as transparent. In the row {7, 8} the first pixel must get alpha 0 and the second
  // 255, so a plain gray file comes out as gray with alpha.
  gray_key.gray = 7;
  // Samples below 8 bits are packed from the high end of the byte and stretched to the full range:
  // 0b1010'0000 at 1 bit and width 3 reads 1, 0, 1 and gives 255, 0, 255. Palette indices are
  // looked up instead: 0b0001'0000 at 2 bits reads 0, 1, so red and then blue.
  const Case cases[] = {
      {"gray 8",
       {2, 1, PNG_COLOR_TYPE_GRAY, 8, false, {}, {}, {}, {{7, 200}}},
       PngLayout::kGray,
       {7, 200}},
      {"gray 1 bit",
       {3, 1, PNG_COLOR_TYPE_GRAY, 1, false, {}, {}, {}, {{0b1010'0000}}},
       PngLayout::kGray,
       {255, 0, 255}},
      {"gray 16",
       {1, 1, PNG_COLOR_TYPE_GRAY, 16, false, {}, {}, {}, {{0x12, 0x34}}},
       PngLayout::kGray,
       {0x12}},
      {"gray + alpha",
       {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {}, {}, {}, {{9, 99}}},
       PngLayout::kGrayAlpha,
       {9, 99}},
      {"gray with a transparent value",
       {2, 1, PNG_COLOR_TYPE_GRAY, 8, false, {}, {}, gray_key, {{7, 8}}},
       PngLayout::kGrayAlpha,
       {7, 0, 8, 255}},
      {"rgb",
       {1, 1, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}, {{1, 2, 3}}},
       PngLayout::kRgb,
       {1, 2, 3}},
      {"rgba 16",
       {1,
        1,
        PNG_COLOR_TYPE_RGB_ALPHA,
        16,
        false,
        {},
        {},
        {},
        {{1, 0xff, 2, 0xff, 3, 0xff, 4, 0xff}}},
       PngLayout::kRgba,
       {1, 2, 3, 4}},
      {"palette",
       {2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {red, blue}, {}, {}, {{1, 0}}},
       PngLayout::kRgb,
       {0, 0, 255, 255, 0, 0}},
      {"palette 2 bit with alpha",
       {2, 1, PNG_COLOR_TYPE_PALETTE, 2, false, {red, blue}, {0x40}, {}, {{0b0001'0000}}},
       PngLayout::kRgba,
       {255, 0, 0, 0x40, 0, 0, 255, 255}},
      {"interlaced rgb",
       {3,
        2,
        PNG_COLOR_TYPE_RGB,
        8,
        true,
        {},
        {},
        {},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}}},
       PngLayout::kRgb,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
  };
  // The interlaced case expects its rows in normal order, so the decoder has to put the Adam7
  // passes back together before it returns.
  for (const Case& c : cases) {
    const proto::Bytes png = write_png(c.form);
    auto decoded = decode_png(png, kMaxDibPixels);
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(decoded->width, c.form.width) << c.name;
    EXPECT_EQ(decoded->height, c.form.height) << c.name;
    EXPECT_EQ(decoded->layout, c.layout) << c.name;
    EXPECT_EQ(decoded->pixels, c.pixels) << c.name;
  }
}

// The clipboard's BMP file made in one buffer is byte for byte the file the two-step path
// gives (the DIB block, then the 14-byte file header in front), for every form of PNG.
TEST(PngToBmpFile, IsTheDibBlockBehindAFileHeaderForEveryForm) {
  const png_color red{255, 0, 0}, blue{0, 0, 255};
  png_color_16 gray_key{};
  gray_key.gray = 7;
  const std::vector<PngForm> forms = {
      {2, 1, PNG_COLOR_TYPE_GRAY, 8, false, {}, {}, {}, {{7, 200}}},
      {3, 1, PNG_COLOR_TYPE_GRAY, 1, false, {}, {}, {}, {{0b1010'0000}}},
      {1, 1, PNG_COLOR_TYPE_GRAY, 16, false, {}, {}, {}, {{0x12, 0x34}}},
      {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {}, {}, {}, {{9, 99}}},
      {2, 1, PNG_COLOR_TYPE_GRAY, 8, false, {}, {}, gray_key, {{7, 8}}},
      {1, 1, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}, {{1, 2, 3}}},
      {1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, {}, {}, {}, {{1, 0xff, 2, 0xff, 3, 0xff, 4, 0xff}}},
      {2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {red, blue}, {}, {}, {{1, 0}}},
      {2, 1, PNG_COLOR_TYPE_PALETTE, 2, false, {red, blue}, {0x40}, {}, {{0b0001'0000}}},
      {3, 2, PNG_COLOR_TYPE_RGB, 8, true, {}, {}, {},
       {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}}},
  };
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const proto::Bytes png = write_png(forms[i]);
    const auto dib = png_to_dib(png);
    ASSERT_TRUE(dib) << i;
    proto::Bytes expected = {'B', 'M'};
    // The file size counts the 14 header bytes too: a 2 × 1 image has a block of 40 + 8 = 48 bytes
    // and a file of 62.
    const std::uint32_t size = static_cast<std::uint32_t>(14 + dib->size());
    // The size, the four reserved bytes and the offset of the pixels, 14 + 40 = 54, each lowest
    // byte first.
    for (std::uint32_t v : {size, 0u, 54u}) {
      for (int b = 0; b < 4; ++b) expected.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    }
    expected.insert(expected.end(), dib->begin(), dib->end());
    EXPECT_EQ(png_to_bmp_file(png, kMaxDibPixels), expected) << i;
  }
  // A larger image with random colour and alpha; here only the block behind the file header is
  // compared, as the loop above covers the header bytes.
  const proto::Bytes random = *encode_png(random_image(37, 19, 5));
  const auto dib = png_to_dib(random);
  ASSERT_TRUE(dib);
  const auto bmp = png_to_bmp_file(random, kMaxDibPixels);
  ASSERT_TRUE(bmp);
  EXPECT_TRUE(std::equal(dib->begin(), dib->end(), bmp->begin() + 14));
}

TEST(PngToBmpFile, RefusesWhatTheDibPathRefuses) {
  const proto::Bytes good = *encode_png(random_image(4, 4, 1));
  // 4 × 4 makes 16 pixels, one more than the limit given.
  EXPECT_FALSE(png_to_bmp_file(good, 15).has_value()) << "over the pixel limit";
  // 40 bytes hold the signature, the 25-byte IHDR chunk and only 7 bytes of what follows, so no
  // image data can be read.
  EXPECT_FALSE(png_to_bmp_file(proto::Bytes(good.begin(), good.begin() + 40), kMaxDibPixels));
  EXPECT_FALSE(png_to_bmp_file(proto::to_bytes("not a png at all"), kMaxDibPixels));
}

#endif  // _WIN32

TEST(Png, DecodeRefusesWhatIsNotAWholePng) {
  // Random pixels hardly compress, so the image data fills nearly the whole file and the middle
  // byte used below lies inside it.
  const proto::Bytes good = *encode_png(random_image(64, 64, 3));
  // The intact file has to decode first; otherwise the refusals below could have a cause other
  // than the damage.
  ASSERT_TRUE(decode_png(good, kMaxDibPixels));
  proto::Bytes truncated(good.begin(), good.begin() + good.size() / 2);
  proto::Bytes bad_crc = good;
  bad_crc[bad_crc.size() / 2] ^= 0x01;  // inside the image data: a CRC error in IDAT
  proto::Bytes not_png = good;
  not_png[1] = 'Q';
  const struct {
    std::string name;
    proto::Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"signature only", proto::Bytes(good.begin(), good.begin() + 8)},
      {"cut off in the image data", truncated},
      {"a flipped bit in the image data", bad_crc},
      {"not a PNG signature", not_png},
      {"text", proto::to_bytes("hello, this is not an image at all")},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_png(c.bytes, kMaxDibPixels)) << c.name;
}

TEST(Png, HugeHeaderIsRefusedBeforeAnyPixelExists) {
  // Signature and IHDR of a 100000 × 100000 RGBA image (40 GB of pixels), nothing after. A
  // decoder that allocated the pixels before checking the size would throw or exhaust the
  // memory here instead of answering nothing.
  const proto::Bytes png = hand_png(100000, 100000, 8, 6, {});
  // 8 bytes of signature and one IHDR chunk: 4 for the length, 4 for the type, 13 of data and 4
  // for the CRC.
  ASSERT_EQ(png.size(), 33u);
  EXPECT_FALSE(decode_png(png, kMaxDibPixels));
  EXPECT_FALSE(png_to_dib(png));
  // Just under the limit: the file is refused only because it ends after its header.
  EXPECT_FALSE(decode_png(png, std::uint64_t{100000} * 100000 - 1));
}

TEST(Png, SideOfZeroOrOverTheLimitIsRefused) {
  const proto::Bytes png = *encode_png(random_image(10, 10, 5));
  // The limit counts pixels and is inclusive: 10 × 10 = 100 passes at 100 and is refused at 99.
  EXPECT_TRUE(decode_png(png, 100));
  EXPECT_FALSE(decode_png(png, 99));
}

TEST(PngToDib, OneGrayPixelMakesA44ByteBlock) {
  const proto::Bytes png = hand_png(1, 1, 8, 0, {{0x5A}});
  auto dib = png_to_dib(png);
  ASSERT_TRUE(dib);
  // 40 header bytes and a single B, G, R, A pixel; the gray value fills the three colours, and
  // alpha is 255 because the file has none.
  ASSERT_EQ(dib->size(), 44u);
  EXPECT_EQ((*dib)[0], 40);
  EXPECT_EQ(proto::Bytes(dib->begin() + 40, dib->end()), (proto::Bytes{0x5A, 0x5A, 0x5A, 255}));
}

TEST(PngToDib, RgbaRoundTripsThroughTheClipboardBlock) {
  // Needs at least one alpha value other than 0, since dib_to_rgba turns an all-zero alpha channel
  // opaque and the images would then differ. Having 3 rows also checks that the bottom-up order
  // written by one function is undone by the other.
  const RgbaImage image = random_image(7, 3, 11);
  auto dib = png_to_dib(*encode_png(image));
  ASSERT_TRUE(dib);
  auto back = dib_to_rgba(*dib);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, image);
  EXPECT_FALSE(png_to_dib(proto::to_bytes("not a png")));
}

}  // namespace
}  // namespace pellux::host::imageconv
