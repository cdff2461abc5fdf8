// The GDI capture fallback: one display's area of the screen DC copied with BitBlt into a
// top-down 32-bit DIB section, for the sessions where desktop duplication is unavailable
// (a Remote Desktop session, a virtual machine without a display driver, Wine). The video
// pipeline uses it only after DuplicateOutput failed that way (capture_choice.h).
//
// GDI tells nothing about changes, so each grab is compared with the image the last one
// kept: only a changed image is a new one (CaptureEvent::kNewImage), and a still desktop
// goes through the pacing's repeat rule as with duplication. Grabs are spaced by the frame
// interval: a capture call that comes sooner sleeps at most its time-out toward the next
// grab instant and reports a time-out if that is not reached, so the copy costs at most F
// BitBlts a second however often the loop asks.
//
// Threads: one thread (the pipeline's "vc-video"). Move-only; the DCs and the bitmap are
// released by the destructor.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/capture_pacing.h"
#include "platform/display_geometry.h"
#include "platform/media_time.h"
#include "platform/nv12_convert.h"

namespace pellux::host::win {

class GdiCapture {
 public:
  // The capture of `rect` (desktop coordinates) at most once per `interval`.
  // Errors: "GetDC: {}", "CreateCompatibleDC: {}", "CreateDIBSection: {}".
  static std::expected<GdiCapture, std::string> create(const platform::DesktopRect& rect,
                                                       std::chrono::nanoseconds interval);

  GdiCapture(GdiCapture&&) noexcept;
  GdiCapture& operator=(GdiCapture&&) noexcept;
  ~GdiCapture();

  // One grab (once due), waiting at most `timeout` for its instant. kNewImage when the
  // screen's pixels differ from the last image, kNoChange when they don't, kTimeout when the
  // grab is not due within the time-out, kSourceLost when BitBlt fails (the secure desktop
  // is shown, the session is locked): the caller re-creates the capture.
  platform::CaptureEvent capture(std::chrono::milliseconds timeout);

  // One BitBlt into the DIB section, now, with no comparison (benchmarks, tests).
  std::expected<void, std::string> grab();

  // The last image (valid until the next capture): BGRA, top row first.
  platform::BgraPicture image() const;
  // The DIB section as the last grab left it.
  platform::BgraPicture screen() const;

  platform::PixelSize size() const;
  const std::string& last_error() const;

 private:
  struct State;
  explicit GdiCapture(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pellux::host::win
