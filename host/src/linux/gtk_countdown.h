// The countdown window of time-limited remote help on the GTK desktop: one small window at
// the top right of the primary monitor's work area, kept above the others, left out of the
// taskbar and pager, without a close button and not closable (delete-event is refused), with
// the label of platform/countdown.h and three buttons:
//   "Extend 30 min"   extend
//   "End Now"         end now (the default button)
//   "It’s My Device"  after the confirmation question (with the open-dialog counter raised
//                     and the window insensitive while it is open): make permanent
// A click that came from injected input — an event whose source device is the X server's
// XTEST device, as every remote session's input is — does nothing but log "countdown:
// ignored a remote (injected) click". After each command the window is refreshed.
//
// Threads: the main thread only (GTK). Lifetime: made by the tray at start-up; the window
// is created the first time a grant is running and then only shown and hidden.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "linux/gtk_questions.h"
#include "platform/countdown.h"
#include "shell/tray_adapters.h"

typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;

namespace pellux::host::linux_desktop {

using CountdownPorts = shell::CountdownPorts;

// Whether an input device of this name is the X server's XTEST device ("Virtual core XTEST
// pointer", "Virtual core XTEST keyboard"), through which XTestFakeInput, xdotool and the
// host's own injector send their input.
bool is_injected_device_name(std::string_view name);
// Whether the event came through the XTEST device. No event (a click made by the program,
// such as gtk_button_clicked) is not injected input.
bool is_injected_event(const GdkEvent* event);

class GtkCountdown {
 public:
  GtkCountdown(CountdownPorts ports, GtkQuestions questions);
  ~GtkCountdown();
  GtkCountdown(const GtkCountdown&) = delete;
  GtkCountdown& operator=(const GtkCountdown&) = delete;

  // Once a second and after every button.
  void refresh();

  // For tests: the window (null before the first grant) and its buttons.
  GtkWidget* window() const { return window_; }
  GtkWidget* extend_button() const { return buttons_[0]; }
  GtkWidget* end_now_button() const { return buttons_[1]; }
  GtkWidget* my_device_button() const { return buttons_[2]; }

 private:
  enum class Command { kExtend, kEndNow, kMyDevice };
  struct Binding {
    GtkCountdown* self;
    Command command;
  };
  static void on_clicked(GtkWidget* button, void* data);
  void create();
  void place();
  void run(Command command);

  CountdownPorts ports_;
  GtkQuestions questions_;
  platform::CountdownState state_;
  GtkWidget* window_ = nullptr;  // owned: destroyed by the destructor
  GtkWidget* label_ = nullptr;
  GtkWidget* buttons_[3] = {nullptr, nullptr, nullptr};
  Binding bindings_[3];
};

}  // namespace pellux::host::linux_desktop
