#include "linux/gtk_questions.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "linux/gtk_glib.h"

namespace pellux::host::linux_desktop {

namespace {

// One open question. The asking thread owns it and waits until `done`; the main-loop
// callbacks use it only while its dialog or its timer exists, and both are gone before
// `done` is set.
struct Pending {
  std::string text;
  std::string title;
  platform::QuestionIcon icon;
  GtkWindow* parent = nullptr;
  guint timeout_ms = 0;

  GtkWidget* dialog = nullptr;  // main thread
  MainSource timer;             // main thread
  GMainLoop* nested = nullptr;  // set when asked on the main thread itself

  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;  // guarded by mutex
  bool yes = false;   // guarded by mutex
};

// Main thread: closes the dialog and hands the answer to the asker.
void finish(Pending& p, bool yes) {
  if (p.dialog == nullptr) return;
  p.timer.reset();
  gtk_widget_destroy(std::exchange(p.dialog, nullptr));
  if (p.nested != nullptr) g_main_loop_quit(p.nested);
  {
    std::lock_guard lock(p.mutex);
    p.yes = yes;
    p.done = true;
  }
  p.answered.notify_one();
}

void on_response(GtkDialog*, gint response, gpointer data) {
  finish(*static_cast<Pending*>(data), response == GTK_RESPONSE_YES);
}

gboolean on_timeout(gpointer data) {
  auto& p = *static_cast<Pending*>(data);
  p.timer.release();  // returning G_SOURCE_REMOVE removes it
  finish(p, false);
  return G_SOURCE_REMOVE;
}

// Main thread: shows the dialog and starts its time-out.
gboolean show_question(gpointer data) {
  auto& p = *static_cast<Pending*>(data);
  const GtkMessageType type =
      p.icon == platform::QuestionIcon::kWarning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_QUESTION;
  // "%s": the text holds a device name, which must not be read as a format.
  p.dialog = gtk_message_dialog_new(p.parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_YES_NO,
                                    "%s", p.text.c_str());
  GtkWindow* window = GTK_WINDOW(p.dialog);
  gtk_window_set_title(window, p.title.c_str());
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_urgency_hint(window, TRUE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(p.dialog), GTK_RESPONSE_NO);
  if (GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(p.dialog), GTK_RESPONSE_NO)) {
    gtk_widget_grab_focus(no);
  }
  g_signal_connect(p.dialog, "response", G_CALLBACK(on_response), &p);
  p.timer = MainSource(g_timeout_add(p.timeout_ms, on_timeout, &p));
  gtk_window_present(window);
  return G_SOURCE_REMOVE;
}

}  // namespace

bool GtkQuestions::ask(std::string_view text, std::string_view title, platform::QuestionIcon icon,
                       GtkWindow* parent) const {
  Pending p;
  p.text = std::string(text);
  p.title = std::string(title);
  p.icon = icon;
  p.parent = parent;
  p.timeout_ms = static_cast<guint>(timeout_.count());

  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) {
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    p.nested = loop;
    show_question(&p);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return p.yes;
  }
  // Always queued, never run here: with no loop running, g_main_context_invoke would call
  // it on this thread, and GTK's widgets belong to the main thread.
  g_idle_add(show_question, &p);
  std::unique_lock lock(p.mutex);
  p.answered.wait(lock, [&p] { return p.done; });
  return p.yes;
}

}  // namespace pellux::host::linux_desktop
