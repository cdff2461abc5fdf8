// Ownership of GLib and GTK resources for the GTK desktop code: a main-loop source and a
// signal connection, each released by its destructor (the plain GLib owners are in
// glib_owned.h). Plain RAII wrappers, used on the thread that owns the objects (GTK's: the
// main thread).
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

#include "linux/glib_owned.h"

namespace pellux::host::linux_desktop {

// A source of the default main context (g_timeout_add, g_idle_add, g_unix_signal_add),
// removed when this ends unless it has already gone (then call release()).
class MainSource {
 public:
  MainSource() = default;
  explicit MainSource(guint id) : id_(id) {}
  MainSource(MainSource&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  MainSource& operator=(MainSource&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~MainSource() { reset(); }
  void reset() {
    if (id_ != 0) g_source_remove(std::exchange(id_, 0));
  }
  // The source removed itself (its callback returned G_SOURCE_REMOVE).
  void release() { id_ = 0; }
  explicit operator bool() const { return id_ != 0; }

 private:
  guint id_ = 0;
};

}  // namespace pellux::host::linux_desktop
