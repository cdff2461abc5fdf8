// The display walk on X11: the RandR requests that fill the records of x11_randr_records.h,
// and the display listing built from them by the portable rules of platform/display_list.h.
//
// The walk uses GetScreenResourcesCurrent, which answers from the server's current state;
// GetScreenResources would make the server probe every output, which takes seconds on some
// hardware. A server without RandR 1.3 (or whose screen has no CRTCs) is listed as one
// display: the root window at the origin, refresh rate unknown.
//
// Threads: every function uses the connection it is given, on the calling thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "linux/x11_connection.h"
#include "linux/x11_randr_records.h"
#include "platform/display_list.h"

namespace pellux::host::linux_x11 {

// Whether the server speaks RandR 1.3 or later (GetScreenResourcesCurrent, CRTCs). Asks the
// server once per call; a connection must ask before its first RandR request anyway.
bool randr_usable(const X11Connection& connection);

// The RandR state of the connection's screen. Errors: "RandR: {}" with the failing step.
std::expected<RandrScreen, std::string> read_randr_screen(const X11Connection& connection);

// One walk: the listing for the platform, and the RandR records behind it when RandR was
// used (nothing for the root-window display of a server without RandR).
struct DisplayWalk {
  platform::DisplayListing listing;
  std::optional<RandrScreen> randr;
  RandrLayout layout;  // empty without RandR
};

std::expected<DisplayWalk, std::string> walk_displays(const X11Connection& connection);

// What the platform's list_displays publishes and returns. An error (no reply from the
// server) means the walk could not start: the platform then returns an empty list and
// leaves both geometry tables as they were.
std::expected<platform::DisplayListing, std::string> read_display_listing(
    const X11Connection& connection);

// The modes of each output of `crtc`, in its order (GetOutputInfo); an output whose info
// can't be read has an empty list.
std::vector<std::vector<XId>> read_output_modes(const X11Connection& connection,
                                                const RandrScreen& screen, const RandrCrtc& crtc);

// The bits per pixel of the root window's depth in the server's pixmap formats (32 for the
// usual depth 24); 0 when the server lists no format for it.
std::uint32_t root_bits_per_pixel(const X11Connection& connection);

}  // namespace pellux::host::linux_x11
