/*
 * Shows the countdown of a remote-help grant and turns its buttons into port calls. refresh() asks
 * the countdown state what has to change, builds the window when first needed, then labels, places
 * and shows it. A click goes through on_clicked, which drops XTEST input, to run(), which calls
 * the matching port and refreshes again.
 */
#include "linux/gtk_countdown.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <string>

#include "i18n/tr.h"
#include "log/log.h"
#include "platform/tray_commands.h"

namespace pellux::host::linux_desktop {

namespace {

// The client area at 96 DPI; GDK scales logical pixels to the monitor's scale factor, so
// these and the margin stay in logical pixels here.
constexpr int kWidth = 380;
constexpr int kHeight = 150;
constexpr int kLabelWidth = 348;

// TRUE stops GTK's default handling of delete-event, which would destroy the window and leave
// window_ dangling.
gboolean refuse_close(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

}  // namespace

bool is_injected_device_name(std::string_view name) {
  return name.find("XTEST") != std::string_view::npos;
}

bool is_injected_event(const GdkEvent* event) {
  if (event == nullptr) return false;
  // The source device is the one that produced the event. gdk_event_get_device would return the
  // master pointer, whose name does not contain XTEST.
  GdkDevice* source = gdk_event_get_source_device(event);
  if (source == nullptr) return false;
  const char* name = gdk_device_get_name(source);
  return name != nullptr && is_injected_device_name(name);
}

// GTK keeps the addresses of the bindings_ elements as click data, so this object must stay where
// it is.
GtkCountdown::GtkCountdown(CountdownPorts ports, GtkQuestions questions)
    : ports_(std::move(ports)),
      questions_(questions),
      state_(i18n::ui_language()),
      bindings_{{this, Command::kExtend}, {this, Command::kEndNow}, {this, Command::kMyDevice}} {}

GtkCountdown::~GtkCountdown() {
  // Takes the label and buttons along, and with them the handlers that point into bindings_.
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void GtkCountdown::create() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, i18n::tr(msg::kCountdownTitle).c_str());
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
  gtk_window_set_deletable(w, FALSE);
  gtk_window_set_resizable(w, FALSE);
  // Shown without taking the focus from what the user is doing.
  gtk_window_set_focus_on_map(w, FALSE);
  gtk_window_set_default_size(w, kWidth, kHeight);
  g_signal_connect(window_, "delete-event", G_CALLBACK(refuse_close), nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  label_ = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label_), 0.0F);
  // A width of 348 plus the 12-pixel border on both sides makes 372, which fits in kWidth; -1
  // leaves the height to the wrapped text.
  gtk_widget_set_size_request(label_, kLabelWidth, -1);
  gtk_box_pack_start(GTK_BOX(box), label_, TRUE, TRUE, 0);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  // Same order as bindings_ and the button accessors: the index ties text, command and widget
  // together.
  const std::string texts[3] = {i18n::tr(msg::kCountdownExtend), i18n::tr(msg::kCountdownEndNow),
                                i18n::tr(msg::kCountdownMyDevice)};
  for (int i = 0; i < 3; ++i) {
    buttons_[i] = gtk_button_new_with_label(texts[i].c_str());
    g_signal_connect(buttons_[i], "clicked", G_CALLBACK(on_clicked), &bindings_[i]);
    gtk_box_pack_start(GTK_BOX(row), buttons_[i], TRUE, TRUE, 0);
  }
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);

  // GTK accepts a widget as the window's default only once it can be one, so this comes first.
  gtk_widget_set_can_default(end_now_button(), TRUE);
  gtk_window_set_default(w, end_now_button());
  // Shows only the contents; the window itself stays hidden until refresh() has placed it.
  gtk_widget_show_all(box);
}

void GtkCountdown::place() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X11 may have no primary monitor configured; the first one then stands in.
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  GtkRequisition size{};
  gtk_widget_get_preferred_size(window_, nullptr, &size);
  // Uses the natural size where it exceeds the default: 360 by 170 gives a frame of 380 by 170.
  const platform::ScreenRect frame =
      platform::countdown_frame({area.x, area.y, area.width, area.height},
                                std::max(size.width, kWidth), std::max(size.height, kHeight),
                                platform::kCountdownMargin96);
  gtk_window_move(GTK_WINDOW(window_), frame.x, frame.y);
}

void GtkCountdown::refresh() {
  const platform::CountdownActions a = state_.refresh(ports_.devices(), ports_.now());
  if (a.hide && window_ != nullptr) gtk_widget_hide(window_);
  // A label may arrive before the first show, so either one creates the window. The text is set
  // before place(), which measures it.
  if ((a.set_label || a.show) && window_ == nullptr) create();
  if (a.set_label) gtk_label_set_text(GTK_LABEL(label_), a.set_label->c_str());
  if (a.show) {
    place();
    gtk_widget_show(window_);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
  }
}

void GtkCountdown::on_clicked(GtkWidget*, void* data) {
  const auto* binding = static_cast<const Binding*>(data);
  // Returns a copy that must be freed, or null when no event is being handled.
  GdkEvent* event = gtk_get_current_event();
  const bool injected = is_injected_event(event);
  if (event != nullptr) gdk_event_free(event);
  if (injected) {
    log("countdown: ignored a remote (injected) click");
    return;
  }
  binding->self->run(binding->command);
}

void GtkCountdown::run(Command command) {
  switch (command) {
    case Command::kExtend:
      ports_.extend();
      break;
    case Command::kEndNow:
      ports_.end_now();
      break;
    case Command::kMyDevice: {
      // While the question is open a time-limited session's input is held back, and the
      // window takes no second click (as an owner window of a message box would not).
      const platform::OpenDialogScope dialog(*ports_.open_dialogs, true);
      gtk_widget_set_sensitive(window_, FALSE);
      // ask() runs a nested main loop here, so timer ticks can still call refresh() while the
      // question is open. A time-out counts as No.
      const bool yes = questions_.ask(i18n::tr(msg::kConfirmMakePermanent), platform::kQuestionTitle,
                                      platform::QuestionIcon::kWarning, GTK_WINDOW(window_));
      gtk_widget_set_sensitive(window_, TRUE);
      if (yes) ports_.make_permanent();
      break;
    }
  }
  // Shows the command's effect at once instead of at the next tick.
  refresh();
}

}  // namespace pellux::host::linux_desktop
