/*
 * Gives the session peer's file name on Windows, including the suffix.
 */
#include "vpn/vpn_rules.h"

namespace pellux::host::vpn {

std::string_view helper_file_name() { return "pellux-session-peer.exe"; }

}  // namespace pellux::host::vpn
