// The X11 capture primitives of the video pipeline: one display's rectangle of the root
// window, a "has it changed since the last look" signal, and a copy of its pixels.
//
// Change signal: a DAMAGE object on the root window at the "non-empty" report level. The
// server sends one notify when the damage goes from empty to non-empty and no more until
// the damage is subtracted, so each notify is answered with DamageSubtract into an XFixes
// region, which is clipped to the display's rectangle: a change on another monitor does not
// count. The subtraction happens when wait_for_change reports a change, before the caller's
// grab, so a change made during the grab leaves new damage and is reported by the next wait
// rather than lost. This is the role that LastPresentTime plays with desktop duplication.
// The cursor is not part of the root window's image (XFixes draws it), so pointer motion
// alone never counts as a change, as on Windows.
//
// Copy: MIT-SHM GetImage into a segment shared with the server (no copy through the
// socket), else the core GetImage; both give the same bytes. The server must use 32-bit
// pixels with 8-bit red, green and blue in the usual places (depth 24 or 32, least
// significant byte first): bytes B, G, R, X, where X is undefined.
//
// Geometry: RandR screen-change and CRTC-change notifies make the capturer check that the
// display's CRTC still has the rectangle it was created for. When it has not (unplugged,
// moved, another mode), both calls answer CaptureFault::display_changed from then on and
// the pipeline creates a capturer for the new listing. A GetImage that the server refuses
// because the rectangle left the screen is checked the same way.
//
// Threads: a capturer and everything it hands out belong to one thread (the pipeline's
// "vc-video"). Lifetime: it owns its connection, so the server frees the DAMAGE object, the
// regions and the segment when the capturer ends; only the local mapping is undone here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "linux/x11_connection.h"
#include "platform/display_geometry.h"

namespace pellux::host::linux_x11 {

enum class CaptureFault {
  display_changed,  // the display is gone or has another rectangle: capture the new listing
  connection_lost,  // the X server ended or the connection broke: nothing more will work
  failed,           // anything else (the text says what)
};

struct CaptureError {
  CaptureFault fault = CaptureFault::failed;
  std::string text;
};

enum class ScreenChange {
  changed,  // something inside the display's rectangle was drawn since the last report
  timeout,  // nothing changed within the wait
};

// One captured image. The bytes belong to the capturer and stay valid until its next grab()
// or its end.
struct CapturedImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t stride = 0;                // bytes from one row to the next
  std::span<const std::uint8_t> pixels;  // stride × height bytes, B G R X per pixel
};

// What grab() does with damage that is not reported yet.
enum class PendingDamage {
  keep,  // left for the next wait: a change drawn since the last report is reported again
  take,  // taken in the same request stream, just before the copy that shows it, so that
         // its notify (maybe still on its way) does not bring the same picture once more
};

struct X11CaptureOptions {
  // False copies through the core GetImage even where MIT-SHM would work.
  bool use_shm = true;
};

class X11Capturer {
 public:
  // A capturer for `display` (an entry of the capture table that the same server's listing
  // filled). Errors: display_changed when the display no longer has that rectangle;
  // connection_lost; failed for a pixel format the capture does not read ("unsupported
  // pixel format: …") or a rectangle outside the screen.
  static std::expected<X11Capturer, CaptureError> create(X11Connection connection,
                                                         const platform::CaptureGeometry& display,
                                                         X11CaptureOptions options = {});

  X11Capturer(X11Capturer&&) noexcept;
  X11Capturer& operator=(X11Capturer&&) noexcept;
  ~X11Capturer();

  // Waits up to `timeout` for a change inside the display; a change already pending answers
  // at once. Without the DAMAGE extension every wait ends with `changed` at its time-out, so
  // the pipeline captures at its own pace. A fault is reported again by every later call.
  std::expected<ScreenChange, CaptureError> wait_for_change(std::chrono::milliseconds timeout);

  // Copies the display's rectangle as it is now. With PendingDamage::take, the damage drawn
  // so far is taken first (no round trip: the server handles the two requests in order), so
  // only what is drawn after the copy counts as the next change.
  std::expected<CapturedImage, CaptureError> grab(PendingDamage pending = PendingDamage::keep);

  // Whether grabs go through MIT-SHM (false: the server has no MIT-SHM, it could not attach
  // the segment (a server on another machine), or the options said so).
  bool uses_shm() const;
  // Whether changes come from DAMAGE (false: wait_for_change reports a change every time).
  bool has_damage() const;

 private:
  struct State;
  explicit X11Capturer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pellux::host::linux_x11
