// BGRA to 4:2:0, on the direct path (planar at the desktop's size) and through libswscale:
// colour matrix and range, layout of both output formats, scaling geometry, padded rows, and
// the reuse of the output picture.
#include "linux/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "linux/encoder_libav.h"

namespace pellux::host::linux_desktop {
namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

// An image of `width` x `height` with rows of `stride` bytes; the padding bytes are 0xEE so
// that reading them shows up as a wrong colour.
struct TestImage {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<std::uint8_t> bytes;
  BgraImage view() const { return {bytes.data(), width, height, stride}; }
};

template <typename ColourAt>
TestImage make_image(int width, int height, int padding, ColourAt colour_at) {
  TestImage image{width, height, width * 4 + padding, {}};
  image.bytes.assign(static_cast<std::size_t>(image.stride) * height, 0xEE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb c = colour_at(x, y);
      std::uint8_t* p = &image.bytes[static_cast<std::size_t>(y) * image.stride + x * 4];
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      p[3] = 0;  // X11 leaves the fourth byte undefined; it must not matter
    }
  }
  return image;
}

// BT.709 limited range, straight from the matrix (Kr 0.2126, Kb 0.0722).
struct Yuv {
  double y, u, v;
};
Yuv bt709_limited(Rgb c) {
  const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return {16 + 219 * luma, 128 + 224 * (b - luma) / 1.8556, 128 + 224 * (r - luma) / 1.5748};
}

// The Y, U and V samples of a converted picture at a luma position, for either layout.
Yuv sample(const AVFrame& picture, int x, int y) {
  const double luma = picture.data[0][y * picture.linesize[0] + x];
  const int cx = x / 2, cy = y / 2;
  if (picture.format == AV_PIX_FMT_NV12) {
    const std::uint8_t* uv = picture.data[1] + cy * picture.linesize[1] + cx * 2;
    return {luma, static_cast<double>(uv[0]), static_cast<double>(uv[1])};
  }
  return {luma, static_cast<double>(picture.data[1][cy * picture.linesize[1] + cx]),
          static_cast<double>(picture.data[2][cy * picture.linesize[2] + cx])};
}

void expect_near(const Yuv& actual, const Yuv& expected, double tolerance) {
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.u, expected.u, tolerance);
  EXPECT_NEAR(actual.v, expected.v, tolerance);
}

const Rgb kColours[] = {{0, 0, 0},   {255, 255, 255}, {255, 0, 0},    {0, 255, 0},
                        {0, 0, 255}, {128, 128, 128}, {200, 30, 140}, {12, 200, 220}};

struct LayoutCase {
  const char* name;
  AVPixelFormat format;
  int source_width;
  int source_height;
  int padding;
  friend void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }
};

std::string layout_label(const ::testing::TestParamInfo<LayoutCase>& info) {
  return info.param.name;
}

class ConvertLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Solid colours land on the BT.709 limited-range values in every sample, whatever the layout,
// scaling and row padding: this pins the matrix, the range and the plane layout at once.
TEST_P(ConvertLayoutTest, SolidColoursGiveTheirBt709LimitedRangeValues) {
  const LayoutCase& c = GetParam();
  auto converter = Converter::create(c.source_width, c.source_height, 64, 36, c.format);
  ASSERT_TRUE(converter.has_value()) << converter.error();
  for (const Rgb& colour : kColours) {
    SCOPED_TRACE(testing::Message()
                 << int{colour.r} << "," << int{colour.g} << "," << int{colour.b});
    const TestImage image =
        make_image(c.source_width, c.source_height, c.padding, [&](int, int) { return colour; });
    auto picture = converter->convert(image.view());
    ASSERT_TRUE(picture.has_value()) << picture.error();
    ASSERT_EQ((*picture)->format, c.format);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{63, 35}, std::pair{31, 17}}) {
      expect_near(sample(**picture, x, y), bt709_limited(colour), 1.0);
    }
  }
}

// Four quadrants of different colours keep their places: no flip, transposition or stride
// mistake, scaled or not. Sampled away from the edges, where the scaling filter blends.
TEST_P(ConvertLayoutTest, QuadrantsStayInPlace) {
  const LayoutCase& c = GetParam();
  auto converter = Converter::create(c.source_width, c.source_height, 64, 36, c.format);
  ASSERT_TRUE(converter.has_value()) << converter.error();
  const Rgb quadrant[2][2] = {{kColours[2], kColours[3]}, {kColours[4], kColours[1]}};
  const TestImage image = make_image(c.source_width, c.source_height, c.padding, [&](int x, int y) {
    return quadrant[y * 2 / c.source_height][x * 2 / c.source_width];
  });
  auto picture = converter->convert(image.view());
  ASSERT_TRUE(picture.has_value()) << picture.error();
  for (int qy = 0; qy < 2; ++qy) {
    for (int qx = 0; qx < 2; ++qx) {
      SCOPED_TRACE(testing::Message() << "quadrant " << qx << "," << qy);
      expect_near(sample(**picture, 8 + qx * 32, 8 + qy * 18), bt709_limited(quadrant[qy][qx]),
                  1.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ConvertLayoutTest,
    ::testing::Values(LayoutCase{"Nv12", AV_PIX_FMT_NV12, 64, 36, 0},
                      LayoutCase{"Yuv420p", AV_PIX_FMT_YUV420P, 64, 36, 0},
                      LayoutCase{"Yuv420pPaddedRows", AV_PIX_FMT_YUV420P, 64, 36, 24},
                      LayoutCase{"Nv12PaddedRows", AV_PIX_FMT_NV12, 64, 36, 24},
                      LayoutCase{"Nv12Scaled", AV_PIX_FMT_NV12, 256, 144, 0},
                      LayoutCase{"Yuv420pScaledPadded", AV_PIX_FMT_YUV420P, 160, 90, 16}),
    layout_label);

// The output picture is reused while nobody else holds it; a picture that an encoder still
// references keeps its content, and the next conversion goes elsewhere.
TEST(ConvertFrameTest, APictureStillReferencedIsNeverOverwritten) {
  auto converter = Converter::create(64, 36, 64, 36, AV_PIX_FMT_NV12);
  ASSERT_TRUE(converter.has_value()) << converter.error();
  const Rgb red{255, 0, 0}, blue{0, 0, 255}, green{0, 255, 0};
  const auto solid = [](Rgb colour) {
    return make_image(64, 36, 0, [=](int, int) { return colour; });
  };

  auto first = converter->convert(solid(red).view());
  ASSERT_TRUE(first.has_value());
  const std::uint8_t* reused = (*first)->data[0];
  auto second = converter->convert(solid(blue).view());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)->data[0], reused) << "an unshared picture should be reused";

  FramePtr held(av_frame_alloc());
  ASSERT_EQ(av_frame_ref(held.get(), *second), 0);
  auto third = converter->convert(solid(green).view());
  ASSERT_TRUE(third.has_value());
  expect_near(sample(*held, 10, 10), bt709_limited(blue), 1.0);
  expect_near(sample(**third, 10, 10), bt709_limited(green), 1.0);
}

TEST(ConvertFrameTest, BadImagesAndSizesAreRefused) {
  EXPECT_FALSE(Converter::create(0, 0, 64, 36, AV_PIX_FMT_NV12).has_value());
  auto converter = Converter::create(64, 36, 64, 36, AV_PIX_FMT_NV12);
  ASSERT_TRUE(converter.has_value()) << converter.error();
  const std::vector<std::uint8_t> pixels(64 * 4 * 36);
  const BgraImage bad[] = {
      {pixels.data(), 32, 36, 64 * 4},  // another size than the converter's
      {pixels.data(), 64, 36, 63 * 4},  // rows shorter than the width
      {nullptr, 64, 36, 64 * 4},
  };
  for (const BgraImage& image : bad) {
    const auto picture = converter->convert(image);
    ASSERT_FALSE(picture.has_value());
    EXPECT_TRUE(picture.error().starts_with("convert: ")) << picture.error();
  }
}

}  // namespace
}  // namespace pellux::host::linux_desktop
