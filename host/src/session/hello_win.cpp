/*
 * Supplies the direct peer program's file name for Windows, extension included.
 */
#include "session/hello.h"

namespace pellux::host::session {

std::string_view direct_peer_file_name() { return "pellux-direct-peer.exe"; }

}  // namespace pellux::host::session
