#include "linux/gtk_message.h"

#include <gtk/gtk.h>

#include <string>

namespace pellux::host::linux_desktop {

bool show_message_and_wait(std::string_view text, std::string_view title) {
  // As GtkDesktop::open: the X11 backend, and no accessibility bridge.
  gdk_set_allowed_backends("x11");
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  if (!gtk_init_check(nullptr, nullptr)) return false;
  const std::string message(text);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  (void)gtk_dialog_run(GTK_DIALOG(dialog));  // OK, Escape or the window's close button
  gtk_widget_destroy(dialog);
  // Lets the window manager see the window go before the process ends.
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

}  // namespace pellux::host::linux_desktop
