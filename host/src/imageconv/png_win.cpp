// PNG through the Windows Imaging Component: the PNG encoder writes 8-bit RGBA (from BGRA
// rows, which WIC writes as colour type 6 without interlace), the PNG decoder reads every
// form the format has. The layout follows the decoded pixel format: gray stays gray, a
// palette becomes RGB or RGBA (with transparency), 16-bit channels are cut to their high
// byte here (WIC's converters would apply a gamma curve to them). Gray with alpha comes out
// of WIC's decoder as BGRA and is handed on as RGBA, which every caller treats alike.
//
// The header's size is checked against the limit before a pixel buffer exists. Each call
// joins the multithreaded COM apartment for its duration when the thread is in none yet.
#include "imageconv/png.h"

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>
#include <memory>

namespace pellux::host::imageconv {
namespace {

// Deleter that returns one COM reference, so an early return anywhere in this code still releases
// what was created before it.
template <class T>
struct ComRelease {
  void operator()(T* p) const {
    if (p != nullptr) p->Release();
  }
};
// Holds the one reference that a COM create call passes out through a raw pointer. Wrap that
// pointer right after the call succeeds, and don't release it by hand as well.
template <class T>
using ComPtr = std::unique_ptr<T, ComRelease<T>>;

// Each successful CoInitializeEx, including one that finds the thread already in this apartment,
// must be paired with a CoUninitialize. If the thread is in a different kind of apartment the call
// fails, nothing is undone, and the work goes on in the existing one. Declare it before any
// ComPtr: locals are destroyed in reverse order, so the COM objects are released before the
// apartment is left.
class ComScope {
 public:
  ComScope() : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  ~ComScope() {
    if (initialised_) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool initialised_;
};

ComPtr<IWICImagingFactory> make_factory() {
  IWICImagingFactory* factory = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&factory)))) {
    return nullptr;
  }
  return ComPtr<IWICImagingFactory>(factory);
}

// A stream over a copy of the bytes (the decoder reads it while it works).
ComPtr<IStream> stream_of(proto::ByteView bytes) {
  // At least 1 byte is asked for because a movable block of size 0 is created discarded and has no
  // memory to lock. CreateStreamOnHGlobal needs the block to be movable.
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
  if (block == nullptr) return nullptr;
  if (void* target = ::GlobalLock(block)) {
    if (!bytes.empty()) std::memcpy(target, bytes.data(), bytes.size());
    ::GlobalUnlock(block);
  }
  IStream* stream = nullptr;
  // TRUE makes the stream free the block on its last Release. Only when the call fails does the
  // block still belong to this function.
  if (FAILED(::CreateStreamOnHGlobal(block, TRUE, &stream))) {
    ::GlobalFree(block);
    return nullptr;
  }
  ULARGE_INTEGER size;
  size.QuadPart = bytes.size();
  // GlobalAlloc may round the block up and the stream starts with the block's size, so it is set
  // to the real byte count; otherwise the stream would continue into bytes that are not part of
  // the input.
  stream->SetSize(size);
  return ComPtr<IStream>(stream);
}

// The code is printed as eight hex digits: E_OUTOFMEMORY from CreateEncoder reads "PNG encode:
// CreateEncoder failed (0x8007000e)".
std::unexpected<std::string> encode_error(std::string_view step, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof(code), "%08lx", static_cast<unsigned long>(hr));
  return std::unexpected("PNG encode: " + std::string(step) + " failed (0x" + code + ")");
}

// A GUID is 16 bytes without padding, so comparing the raw bytes is exact.
bool same(const WICPixelFormatGUID& a, const GUID& b) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Copies the frame's pixels (or a converted source's) as rows of `bpp` bytes.
bool copy_pixels(IWICBitmapSource* source, std::uint32_t width, std::uint32_t height,
                 std::uint32_t bpp, std::vector<std::uint8_t>& out) {
  const std::uint64_t stride = std::uint64_t{width} * bpp;
  const std::uint64_t total = stride * height;
  // CopyPixels takes both sizes as 32-bit values. The stride test is needed too: with a stride
  // below 2^32 the product with a 32-bit height fits 64 bits, so total can be relied on only then.
  if (stride > 0xffffffffu || total > 0xffffffffu) return false;
  out.assign(static_cast<std::size_t>(total), 0);
  return SUCCEEDED(
      source->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(total), out.data()));
}

// Only sets the conversion up; the pixels are converted when copy_pixels pulls them through the
// returned object. Gives null when WIC can't convert from the source's format.
ComPtr<IWICFormatConverter> converted(IWICImagingFactory* factory, IWICBitmapSource* source,
                                      const GUID& format) {
  IWICFormatConverter* converter = nullptr;
  if (FAILED(factory->CreateFormatConverter(&converter))) return nullptr;
  // Owned before Initialize, so that the failure return below releases it.
  ComPtr<IWICFormatConverter> owner(converter);
  if (FAILED(converter->Initialize(source, format, WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom))) {
    return nullptr;
  }
  return owner;
}

// B, G, R[, A] → R, G, B[, A] in place.
void swap_red_blue(std::vector<std::uint8_t>& pixels, std::uint32_t bpp) {
  // bpp is the step from pixel to pixel, 3 or 4, and a fourth byte stays where it is. Writing the
  // bound as i + 2 < size, not as a subtraction, keeps an empty vector from wrapping.
  for (std::size_t i = 0; i + 2 < pixels.size(); i += bpp) std::swap(pixels[i], pixels[i + 2]);
}

// 16-bit little-endian channels (WIC's 48bppRGB, 64bppRGBA, 16bppGray) cut to their high byte.
std::vector<std::uint8_t> high_bytes(const std::vector<std::uint8_t>& wide) {
  std::vector<std::uint8_t> out(wide.size() / 2);
  // The high byte comes second in little-endian order: the channel 0x12ab is stored as ab 12, and
  // index i * 2 + 1 picks 0x12.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = wide[i * 2 + 1];
  return out;
}

// Answers true whenever the palette can't be read. The caller then keeps RGBA, which at worst
// carries an alpha of 255 everywhere, while a wrong false would throw transparency away.
bool palette_has_alpha(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame) {
  IWICPalette* palette = nullptr;
  if (FAILED(factory->CreatePalette(&palette))) return true;
  ComPtr<IWICPalette> owner(palette);
  BOOL alpha = TRUE;
  if (FAILED(frame->CopyPalette(palette)) || FAILED(palette->HasAlpha(&alpha))) return true;
  return alpha != FALSE;
}

}  // namespace

// Feeds the pixels to a WIC encoder that writes into a memory stream, then copies the stream's
// bytes out. WIC fixes the order of calls: the encoder is initialised before it makes a frame, the
// frame is initialised before its size, format and pixels are set, and the frame is committed
// before the encoder.
std::expected<proto::Bytes, std::string> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.width > 0x7fffffff ||
      image.height > 0x7fffffff) {
    return std::unexpected(std::string("PNG encode: the image has no pixels or is too large"));
  }
  const std::uint64_t row_bytes = std::uint64_t{image.width} * 4;
  if (row_bytes * image.height != image.pixels.size()) {
    return std::unexpected(std::string("PNG encode: the pixels do not match the image size"));
  }
  // WritePixels takes 32-bit sizes. With a height of at least 1 a row is never longer than the
  // whole buffer, so this one test covers row_bytes as well.
  if (image.pixels.size() > 0xffffffffu) {
    return std::unexpected(std::string("PNG encode: the image has no pixels or is too large"));
  }
  ComScope com;
  auto factory = make_factory();
  if (!factory) return std::unexpected(std::string("PNG encode: no imaging factory"));
  IStream* raw_stream = nullptr;
  // With no block given, the stream allocates its own, grows it as the encoder writes, and frees
  // it when it is released.
  if (FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, &raw_stream))) {
    return std::unexpected(std::string("PNG encode: out of memory"));
  }
  ComPtr<IStream> stream(raw_stream);
  IWICBitmapEncoder* raw_encoder = nullptr;
  HRESULT hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &raw_encoder);
  if (FAILED(hr)) return encode_error("CreateEncoder", hr);
  ComPtr<IWICBitmapEncoder> encoder(raw_encoder);
  if (hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache); FAILED(hr)) {
    return encode_error("Initialize", hr);
  }
  IWICBitmapFrameEncode* raw_frame = nullptr;
  if (hr = encoder->CreateNewFrame(&raw_frame, nullptr); FAILED(hr))
    return encode_error("CreateNewFrame", hr);
  ComPtr<IWICBitmapFrameEncode> frame(raw_frame);
  if (hr = frame->Initialize(nullptr); FAILED(hr)) return encode_error("frame Initialize", hr);
  if (hr = frame->SetSize(image.width, image.height); FAILED(hr))
    return encode_error("SetSize", hr);
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  // The call may succeed and still replace format with another one that the encoder prefers. The
  // rows written below are BGRA, so a different answer has to stop the encode.
  if (hr = frame->SetPixelFormat(&format);
      FAILED(hr) || !same(format, GUID_WICPixelFormat32bppBGRA)) {
    return encode_error("SetPixelFormat", hr);
  }
  // The image is const, so the swap works on a copy; this adds a second full set of pixels in
  // memory until the function returns.
  std::vector<std::uint8_t> bgra = image.pixels;
  swap_red_blue(bgra, 4);
  if (hr = frame->WritePixels(image.height, static_cast<UINT>(row_bytes),
                              static_cast<UINT>(bgra.size()), bgra.data());
      FAILED(hr)) {
    return encode_error("WritePixels", hr);
  }
  if (hr = frame->Commit(); FAILED(hr)) return encode_error("frame Commit", hr);
  if (hr = encoder->Commit(); FAILED(hr)) return encode_error("Commit", hr);

  STATSTG stat{};
  // STATFLAG_NONAME leaves the name out of the result, which would otherwise be a string for the
  // caller to free.
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)))
    return std::unexpected(std::string("PNG encode: no output"));
  HGLOBAL block = nullptr;
  // The block still belongs to the stream, so it is locked and read here but not freed.
  if (FAILED(::GetHGlobalFromStream(stream.get(), &block))) {
    return std::unexpected(std::string("PNG encode: no output"));
  }
  const void* data = ::GlobalLock(block);
  if (data == nullptr) return std::unexpected(std::string("PNG encode: no output"));
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The length comes from the stream, not from the block, because the block can be larger than
  // what was written to it.
  proto::Bytes out(bytes, bytes + stat.cbSize.QuadPart);
  ::GlobalUnlock(block);
  return out;
}

// Opens the first frame and chooses a route by the pixel format WIC reports. 16-bit channels are
// copied raw and halved here, 24-bit BGR is copied and swapped, gray of up to 8 bits is converted
// to 8-bit gray, and the rest is converted to BGRA and swapped. Any failing call gives nothing.
std::optional<DecodedPng> decode_png(proto::ByteView png, std::uint64_t max_pixels) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return std::nullopt;
  ComScope com;
  auto factory = make_factory();
  if (!factory) return std::nullopt;
  auto stream = stream_of(png);
  if (!stream) return std::nullopt;
  IWICBitmapDecoder* raw_decoder = nullptr;
  if (FAILED(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, &raw_decoder)))
    return std::nullopt;
  ComPtr<IWICBitmapDecoder> decoder(raw_decoder);
  if (FAILED(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand)))
    return std::nullopt;
  IWICBitmapFrameDecode* raw_frame = nullptr;
  if (FAILED(decoder->GetFrame(0, &raw_frame))) return std::nullopt;
  ComPtr<IWICBitmapFrameDecode> frame(raw_frame);

  UINT width = 0, height = 0;
  // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
  if (FAILED(frame->GetSize(&width, &height)) || width == 0 || height == 0 ||
      std::uint64_t{width} * height > max_pixels) {
    return std::nullopt;
  }
  WICPixelFormatGUID format{};
  if (FAILED(frame->GetPixelFormat(&format))) return std::nullopt;

  DecodedPng out;
  out.width = width;
  out.height = height;
  std::vector<std::uint8_t> raw;
  if (same(format, GUID_WICPixelFormat16bppGray)) {
    // The size passed is that of the wide pixel, two bytes per channel: 2, 6 and 8 here and in the
    // next two branches, which high_bytes halves to the 1, 3 and 4 bytes of the layout.
    if (!copy_pixels(frame.get(), width, height, 2, raw)) return std::nullopt;
    out.layout = PngLayout::kGray;
    out.pixels = high_bytes(raw);
  } else if (same(format, GUID_WICPixelFormat48bppRGB)) {
    if (!copy_pixels(frame.get(), width, height, 6, raw)) return std::nullopt;
    out.layout = PngLayout::kRgb;
    out.pixels = high_bytes(raw);
  } else if (same(format, GUID_WICPixelFormat64bppRGBA)) {
    if (!copy_pixels(frame.get(), width, height, 8, raw)) return std::nullopt;
    out.layout = PngLayout::kRgba;
    out.pixels = high_bytes(raw);
  } else if (same(format, GUID_WICPixelFormatBlackWhite) ||
             same(format, GUID_WICPixelFormat2bppGray) ||
             same(format, GUID_WICPixelFormat4bppGray) ||
             same(format, GUID_WICPixelFormat8bppGray)) {
    // WIC scales the lower depths up to the full range, so a set pixel of a 1-bit image becomes
    // 255, not 1.
    auto gray = converted(factory.get(), frame.get(), GUID_WICPixelFormat8bppGray);
    if (!gray || !copy_pixels(gray.get(), width, height, 1, out.pixels)) return std::nullopt;
    out.layout = PngLayout::kGray;
  } else if (same(format, GUID_WICPixelFormat24bppBGR)) {
    if (!copy_pixels(frame.get(), width, height, 3, out.pixels)) return std::nullopt;
    swap_red_blue(out.pixels, 3);
    out.layout = PngLayout::kRgb;
  } else {
    // Palettes and everything else through BGRA; a palette without transparency is RGB.
    const bool indexed = same(format, GUID_WICPixelFormat1bppIndexed) ||
                         same(format, GUID_WICPixelFormat2bppIndexed) ||
                         same(format, GUID_WICPixelFormat4bppIndexed) ||
                         same(format, GUID_WICPixelFormat8bppIndexed);
    auto bgra = converted(factory.get(), frame.get(), GUID_WICPixelFormat32bppBGRA);
    if (!bgra || !copy_pixels(bgra.get(), width, height, 4, out.pixels)) return std::nullopt;
    swap_red_blue(out.pixels, 4);
    out.layout = PngLayout::kRgba;
    // Other formats that reach this branch stay RGBA even when they are opaque; only a palette is
    // looked at for transparency.
    if (indexed && !palette_has_alpha(factory.get(), frame.get())) {
      std::vector<std::uint8_t> rgb;
      rgb.reserve(out.pixels.size() / 4 * 3);
      // Copies the first three bytes of each pixel and drops the alpha, so two pixels shrink from
      // 8 bytes to 6. This runs after the swap, so the bytes are already in R, G, B order.
      for (std::size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
        rgb.insert(rgb.end(), out.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                   out.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
      }
      out.pixels = std::move(rgb);
      out.layout = PngLayout::kRgb;
    }
  }
  return out;
}

}  // namespace pellux::host::imageconv
