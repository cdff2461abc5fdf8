// Starts Windows Sockets once per process for the socket users of os/ (Windows build only).
#pragma once

namespace pellux::host::os {

// True when Winsock 2.2 is available. The first call starts it; it stays started until the
// process ends.
bool ensure_winsock();

}  // namespace pellux::host::os
