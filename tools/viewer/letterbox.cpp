#include "letterbox.h"

#include <algorithm>
#include <cstdint>

namespace pellux::viewer {

Rect fit_picture(int window_width, int window_height, int picture_width, int picture_height) {
  if (window_width <= 0 || window_height <= 0 || picture_width <= 0 || picture_height <= 0) {
    return {};
  }
  // Compare the two aspect ratios in integers, so that a picture of the window's own ratio
  // fills it exactly instead of losing a pixel to rounding.
  const std::int64_t ww = window_width, wh = window_height, pw = picture_width,
                     ph = picture_height;
  Rect r;
  if (ww * ph <= wh * pw) {  // the window is narrower: full width, bars above and below
    r.width = window_width;
    r.height = static_cast<int>(std::max<std::int64_t>(1, (ww * ph + pw / 2) / pw));
  } else {  // full height, bars left and right
    r.height = window_height;
    r.width = static_cast<int>(std::max<std::int64_t>(1, (wh * pw + ph / 2) / ph));
  }
  r.x = (window_width - r.width) / 2;
  r.y = (window_height - r.height) / 2;
  return r;
}

PicturePoint picture_point(const Rect& picture, double wx, double wy) {
  if (picture.width <= 0 || picture.height <= 0) return {};
  const double fx = (wx + 0.5 - picture.x) / picture.width;
  const double fy = (wy + 0.5 - picture.y) / picture.height;
  const bool inside = fx >= 0 && fx < 1 && fy >= 0 && fy < 1;
  return {std::clamp(fx, 0.0, 1.0), std::clamp(fy, 0.0, 1.0), inside};
}

WindowPoint window_point(const Rect& picture, double x, double y) {
  return {picture.x + x * picture.width, picture.y + y * picture.height};
}

}  // namespace pellux::viewer
