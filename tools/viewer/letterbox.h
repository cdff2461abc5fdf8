// Where the remote picture sits in the window and what a window point means on the host.
//
// The picture keeps its aspect ratio: scaled to the largest size that fits the window and
// centred, with bars on the two sides that are left over (letterbox or pillarbox). A pointer
// position in the window becomes the host's absolute position: fractions 0..1 of the
// streamed picture, clamped at its edges so that a pointer on a bar still reaches the edge
// of the remote screen (a menu at the very top, a scroll bar at the right).
//
// Pure arithmetic; any thread.
#pragma once

namespace pellux::viewer {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// The picture's place in a window of window_width x window_height; an empty rectangle when
// either size is not positive.
Rect fit_picture(int window_width, int window_height, int picture_width, int picture_height);

struct PicturePoint {
  double x = 0;  // 0 left edge .. 1 right edge
  double y = 0;
  bool inside = false;  // false when the window point lies on a bar
  bool operator==(const PicturePoint&) const = default;
};

// The host position of the window point (wx, wy), taken at the pixel's centre.
PicturePoint picture_point(const Rect& picture, double wx, double wy);

// The window point of host position (x, y): where the local cursor is drawn.
struct WindowPoint {
  double x = 0;
  double y = 0;
};
WindowPoint window_point(const Rect& picture, double x, double y);

}  // namespace pellux::viewer
