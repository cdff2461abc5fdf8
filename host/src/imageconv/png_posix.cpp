#include <png.h>

#include <csetjmp>
#include <cstring>
#include <limits>
#include <string>

#include "imageconv/png.h"

// libpng reports errors by longjmp to the setjmp of the calling function. Each function
// below therefore creates every object with a destructor before its setjmp and none after
// it, so the jump never skips a destructor, and anything it reads after a jump was written
// before the setjmp or lives in memory (the state structs).

namespace pellux::host::imageconv {
namespace {

struct ErrorState {
  std::string message;
};

void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<ErrorState*>(png_get_error_ptr(png));
  if (state) state->message = message ? message : "unknown error";
  png_longjmp(png, 1);
}

// Warnings (a bad ancillary chunk, a wrong CRC in one) do not stop a decode.
void on_warning(png_structp, png_const_charp) {}

struct ReadSource {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t offset = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<ReadSource*>(png_get_io_ptr(png));
  if (length > source->size - source->offset) png_error(png, "the PNG data ends early");
  std::memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

void write_to_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<proto::Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void no_flush(png_structp) {}

class ReadHandles {
 public:
  ReadHandles(ErrorState* errors) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, errors, on_error, on_warning);
    if (png_) info_ = png_create_info_struct(png_);
  }
  ~ReadHandles() {
    png_destroy_read_struct(png_ ? &png_ : nullptr, info_ ? &info_ : nullptr, nullptr);
  }
  ReadHandles(const ReadHandles&) = delete;
  ReadHandles& operator=(const ReadHandles&) = delete;
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

class WriteHandles {
 public:
  WriteHandles(ErrorState* errors) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, errors, on_error, on_warning);
    if (png_) info_ = png_create_info_struct(png_);
  }
  ~WriteHandles() { png_destroy_write_struct(png_ ? &png_ : nullptr, info_ ? &info_ : nullptr); }
  WriteHandles(const WriteHandles&) = delete;
  WriteHandles& operator=(const WriteHandles&) = delete;
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// The PNG format's own limit for a side (a 31-bit unsigned value).
constexpr std::uint32_t kPngMaxSide = 0x7fffffff;

}  // namespace

std::expected<proto::Bytes, std::string> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.width > kPngMaxSide ||
      image.height > kPngMaxSide) {
    return std::unexpected(std::string("PNG encode: the image has no pixels or is too large"));
  }
  const std::uint64_t row_bytes = std::uint64_t{image.width} * 4;
  if (row_bytes * image.height != image.pixels.size()) {
    return std::unexpected(std::string("PNG encode: the pixels do not match the image size"));
  }
  ErrorState errors;
  WriteHandles handles(&errors);
  proto::Bytes out;
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // libpng takes non-const row pointers but only reads them when writing.
    rows[y] = const_cast<png_bytep>(image.pixels.data() + row_bytes * y);
  }
  if (!handles.png() || !handles.info()) {
    return std::unexpected(std::string("PNG encode: out of memory"));
  }
  if (setjmp(png_jmpbuf(handles.png()))) {
    return std::unexpected("PNG encode: " + errors.message);
  }
  png_set_write_fn(handles.png(), &out, write_to_memory, no_flush);
  // PNG's own limits, not libpng's default of 1000000 per side.
  png_set_user_limits(handles.png(), kPngMaxSide, kPngMaxSide);
  png_set_IHDR(handles.png(), handles.info(), image.width, image.height, 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_rows(handles.png(), handles.info(), rows.data());
  png_write_png(handles.png(), handles.info(), PNG_TRANSFORM_IDENTITY, nullptr);
  return out;
}

std::optional<DecodedPng> decode_png(proto::ByteView png, std::uint64_t max_pixels) {
  if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0) return std::nullopt;
  ErrorState errors;
  ReadHandles handles(&errors);
  ReadSource source{png.data(), png.size(), 0};
  DecodedPng decoded;
  std::vector<png_bytep> rows;
  if (!handles.png() || !handles.info()) return std::nullopt;
  if (setjmp(png_jmpbuf(handles.png()))) return std::nullopt;

  png_structp p = handles.png();
  png_infop info = handles.info();
  png_set_read_fn(p, &source, read_from_memory);
  // Our own max_pixels decides the size; libpng's default caps a side at 1000000.
  png_set_user_limits(p, kPngMaxSide, kPngMaxSide);
  png_read_info(p, info);

  const std::uint32_t width = png_get_image_width(p, info);
  const std::uint32_t height = png_get_image_height(p, info);
  if (width == 0 || height == 0 || std::uint64_t{width} * height > max_pixels) {
    return std::nullopt;
  }

  const int color_type = png_get_color_type(p, info);
  const int bit_depth = png_get_bit_depth(p, info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(p);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(p);
  if (png_get_valid(p, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(p);
  if (bit_depth == 16) png_set_strip_16(p);
  const int passes = png_set_interlace_handling(p);
  (void)passes;
  png_read_update_info(p, info);

  switch (png_get_color_type(p, info)) {
    case PNG_COLOR_TYPE_GRAY:
      decoded.layout = PngLayout::kGray;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      decoded.layout = PngLayout::kGrayAlpha;
      break;
    case PNG_COLOR_TYPE_RGB:
      decoded.layout = PngLayout::kRgb;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      decoded.layout = PngLayout::kRgba;
      break;
    default:
      return std::nullopt;
  }
  const std::size_t row_bytes = png_get_rowbytes(p, info);
  if (png_get_bit_depth(p, info) != 8 ||
      row_bytes != std::size_t{width} * bytes_per_pixel(decoded.layout)) {
    return std::nullopt;
  }
  decoded.width = width;
  decoded.height = height;
  decoded.pixels.resize(row_bytes * height);
  rows.resize(height);
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = decoded.pixels.data() + row_bytes * y;
  png_read_image(p, rows.data());
  // The chunks after the image (text, time) are not needed; png_read_end is not called, so
  // a file cut off after its last image data still decodes.
  return decoded;
}

std::optional<proto::Bytes> png_to_bmp_file(proto::ByteView png, std::uint64_t max_pixels) {
  constexpr std::size_t kFileHeader = 14;
  constexpr std::size_t kInfoHeader = 40;
  if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0) return std::nullopt;
  ErrorState errors;
  ReadHandles handles(&errors);
  ReadSource source{png.data(), png.size(), 0};
  proto::Bytes bmp;
  std::vector<png_bytep> rows;
  if (!handles.png() || !handles.info()) return std::nullopt;
  if (setjmp(png_jmpbuf(handles.png()))) return std::nullopt;

  png_structp p = handles.png();
  png_infop info = handles.info();
  png_set_read_fn(p, &source, read_from_memory);
  png_set_user_limits(p, kPngMaxSide, kPngMaxSide);
  png_read_info(p, info);
  const std::uint32_t width = png_get_image_width(p, info);
  const std::uint32_t height = png_get_image_height(p, info);
  if (width == 0 || height == 0 || std::uint64_t{width} * height > max_pixels ||
      width > 0x7fffffffu || height > 0x7fffffffu) {
    return std::nullopt;
  }
  // decode_png's normalisation, then what decoded_to_dib does per pixel, done by libpng:
  // gray becomes g, g, g; a missing alpha becomes 255; the order becomes B, G, R, A.
  const int color_type = png_get_color_type(p, info);
  const int bit_depth = png_get_bit_depth(p, info);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(p);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(p);
  if (png_get_valid(p, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(p);
  if (bit_depth == 16) png_set_strip_16(p);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(p);
  }
  png_set_bgr(p);
  png_set_filler(p, 0xff, PNG_FILLER_AFTER);  // only where the image has no alpha
  (void)png_set_interlace_handling(p);
  png_read_update_info(p, info);
  const std::size_t stride = std::size_t{width} * 4;
  if (png_get_bit_depth(p, info) != 8 || png_get_rowbytes(p, info) != stride) return std::nullopt;

  const std::uint64_t image_bytes = std::uint64_t{stride} * height;
  const std::uint64_t file_size = kFileHeader + kInfoHeader + image_bytes;
  if (file_size > 0xffffffffu) return std::nullopt;
  bmp.assign(static_cast<std::size_t>(file_size), 0);
  const auto put_u16 = [&](std::size_t at, std::uint16_t v) {
    bmp[at] = static_cast<std::uint8_t>(v);
    bmp[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  const auto put_u32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put_u32(2, static_cast<std::uint32_t>(file_size));
  put_u32(10, kFileHeader + kInfoHeader);  // where the pixels begin
  put_u32(14, kInfoHeader);
  put_u32(18, width);
  put_u32(22, height);  // positive: bottom-up rows
  put_u16(26, 1);
  put_u16(28, 32);
  put_u32(30, 0);  // BI_RGB
  put_u32(34, static_cast<std::uint32_t>(image_bytes));
  std::uint8_t* pixels = bmp.data() + kFileHeader + kInfoHeader;
  rows.resize(height);
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = pixels + stride * (height - 1 - y);
  png_read_image(p, rows.data());
  return bmp;
}

}  // namespace pellux::host::imageconv
