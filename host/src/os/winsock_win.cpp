#include <winsock2.h>

#include "os/winsock_win.h"

namespace pellux::host::os {

bool ensure_winsock() {
  // WSAStartup counts its callers, so starting it here as well as in the protocol
  // library is harmless; a function-local static runs it exactly once.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace pellux::host::os
