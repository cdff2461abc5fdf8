// A small GTK 3 program for the AT-SPI tests. Its window "Pellux UI test" holds a button
// "OK", an entry holding "abc", a label "Hello", a password entry and a chain of 20 nested
// boxes ending in a label "deep end", at (100, 80) with a size of 400 x 300; it takes the
// input focus itself, as there is no window manager on the tests' Xvfb. A second window,
// "Pellux other window", is created first and never takes the focus, so that "the first
// window" and "the active window" differ. On SIGUSR1 the program sets the focus to nothing,
// leaving no window active. It runs until it is killed.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

namespace {

gboolean drop_focus(gpointer) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XSetInputFocus(display, None, RevertToNone, CurrentTime);
  XFlush(display);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("pellux-atspi-test-window");
  g_set_application_name("Pellux AT-SPI test");
  gtk_init(&argc, &argv);

  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(other), "Pellux other window");
  gtk_window_set_accept_focus(GTK_WINDOW(other), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(other), 200, 100);
  gtk_window_move(GTK_WINDOW(other), 900, 500);
  gtk_container_add(GTK_CONTAINER(other), gtk_label_new("other"));
  gtk_widget_show_all(other);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Pellux UI test");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_window_move(GTK_WINDOW(window), 100, 80);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(window), column);
  gtk_box_pack_start(GTK_BOX(column), gtk_button_new_with_label("OK"), FALSE, FALSE, 0);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), "abc");
  gtk_box_pack_start(GTK_BOX(column), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), gtk_label_new("Hello"), FALSE, FALSE, 0);
  GtkWidget* password = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
  gtk_entry_set_text(GTK_ENTRY(password), "secret");
  gtk_box_pack_start(GTK_BOX(column), password, FALSE, FALSE, 0);

  GtkWidget* outer = column;
  for (int i = 0; i < 20; ++i) {
    GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(outer), inner, FALSE, FALSE, 0);
    outer = inner;
  }
  gtk_box_pack_start(GTK_BOX(outer), gtk_label_new("deep end"), FALSE, FALSE, 0);

  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  g_unix_signal_add(SIGUSR1, drop_focus, nullptr);
  gtk_main();
  return 0;
}
