// InputInjector: turns a client's input events into synthetic input of the desktop. The
// session gets one per connection from DesktopPlatform::new_input_injector, points it at
// the streamed display and hands it every input event.
//
// An injector keeps the buttons and keys it pressed so that release_all can let go of them
// when the client asks or leaves. Its target at creation is the first display of the input
// geometry table; set_target_display moves it to a display found in that table (an unknown
// display leaves the target unchanged). Destroying an injector releases nothing.
//
// Threads: one session thread at a time; the input geometry table is read under its lock.
// Lifetime: one connection; it keeps its own reference to the table.
#pragma once

#include "msg/records.h"

namespace pellux::host::platform {

// One injector event per InputEvent variant, in the variants' order: move to (fractions of
// the target display), move by (pixels), button, scroll, key (USB HID usage), text, magnify
// (ignored), release all.
using InjectorEvent = proto::InputEvent;

class InputInjector {
 public:
  virtual ~InputInjector() = default;
  virtual void set_target_display(const proto::DisplayInfo& display) = 0;
  virtual void inject(const InjectorEvent& event) = 0;
  // Button ups for every pressed button, then key ups for every pressed key with the
  // modifiers (usages E0..E7) last; both sets are empty afterwards.
  virtual void release_all() = 0;
};

}  // namespace pellux::host::platform
