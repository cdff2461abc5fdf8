#include "vpn/vpn_rules.h"

namespace pellux::host::vpn {

// Linux programs carry no suffix; the build puts the helper beside the host under this name.
std::string_view helper_file_name() { return "pellux-session-peer"; }

}  // namespace pellux::host::vpn
