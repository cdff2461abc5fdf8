// The input injector of the Windows desktop: each client event becomes the SendInput
// records of platform/input_*.h, sent as one array per event. Pointer moves read the
// virtual screen (SM_*VIRTUALSCREEN) for every move; keys go as scan codes (set 1, E0 keys
// extended). Text goes as KEYEVENTF_UNICODE units with the foreground window's input method
// closed around it (platform/input_ime.h); one text event types at most
// platform::kMaxTypedCharacters characters, as on X11, and the first cut is logged.
//
// Key records carry the scan code's virtual key as well (MapVirtualKeyW): Windows ignores
// wVk when KEYEVENTF_SCANCODE is set, and Wine needs it to produce WM_KEYDOWN and WM_CHAR.
//
// Threads: one session thread at a time; the input table is read under its lock.
#pragma once

#include <memory>

#include "platform/display_geometry.h"
#include "platform/input_injector.h"

namespace pellux::host::win {

std::unique_ptr<platform::InputInjector> make_send_input_injector(
    std::shared_ptr<platform::InputGeometryTable> input);

}  // namespace pellux::host::win
