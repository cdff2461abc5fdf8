// The viewer's window: SDL2 draws the host's picture (a YUV texture, letterboxed), the
// cursor from the host's shape and position, the pairing screen, the overlay, transfers and
// errors; it turns keyboard, mouse, wheel, text, clipboard and dropped files into what the
// NetSession sends. Runs on the main thread, as SDL wants.
#pragma once

#include "net_session.h"
#include "options.h"

namespace pellux::viewer {

// Opens the window, starts `session`, and runs until the window is closed. Returns the process's exit status: 0 after a session
// that showed the desktop, 1 when it never did or the connection failed for good (the error
// stays in the window until it is closed, and goes to standard error).
int run_window(const ViewerOptions& options, NetSession& session);

}  // namespace pellux::viewer
