// A message for the person at the PC that needs no answer, shown on the GTK desktop before the
// host's own loop runs: "Pellux Remote is already running." of a second start from a desktop
// launcher, where nobody reads standard error. The counterpart of the Windows host's
// information message box.
//
// Threads: the main thread, while no GTK main loop runs. Lifetime: it opens the display
// itself (GTK once per process), so the process uses it instead of GtkDesktop.
#pragma once

#include <string_view>

namespace pellux::host::linux_desktop {

// A GtkMessageDialog with the information icon, `title` and an OK button, kept above other
// windows; returns once it is closed. False, with nothing shown, when no display can be opened.
bool show_message_and_wait(std::string_view text, std::string_view title);

}  // namespace pellux::host::linux_desktop
