// Names the calling thread, so debuggers, crash dumps and `top -H` show what each thread
// of the host is ("vc-writer", "vc-video", ...). Call it first thing in every thread the
// programs start.
#pragma once

#include <string>
#include <string_view>

namespace pellux::proto {

// Best effort: a system without the facility leaves the thread unnamed. Linux keeps at
// most 15 bytes of the name, so longer names are cut there.
void set_current_thread_name(std::string_view name);

// The calling thread's name as the system holds it; empty when unnamed or unknown.
std::string current_thread_name();

}  // namespace pellux::proto
