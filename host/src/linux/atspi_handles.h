// Owning wrappers for the GLib values that libatspi hands out: GObject references
// (accessibles, state sets), GError, gchar* strings and the string arrays of
// atspi_accessible_get_interfaces. Each releases what it holds exactly once.
//
// Threads: plain owners; whoever holds one must also be allowed to call libatspi (the
// "vc-atspi" thread, atspi_ui_tree.h), since releasing an accessible may touch its caches.
#pragma once

#include <atspi/atspi.h>
#include <glib.h>

#include <memory>
#include <string>

#include "linux/glib_owned.h"

namespace pellux::host::linux_desktop {

// The out-parameter of a call that reports a GError. Freed at the end of the scope.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() {
    if (error_) g_error_free(error_);
  }
  GError** out() { return &error_; }
  bool failed() const { return error_ != nullptr; }
  std::string message() const { return error_ && error_->message ? error_->message : ""; }

 private:
  GError* error_ = nullptr;
};

// atspi_accessible_get_interfaces: a GArray of g_strdup'd names, each to be freed.
class InterfaceNames {
 public:
  explicit InterfaceNames(GArray* names) : names_(names) {}
  InterfaceNames(const InterfaceNames&) = delete;
  InterfaceNames& operator=(const InterfaceNames&) = delete;
  ~InterfaceNames() {
    if (!names_) return;
    for (guint i = 0; i < names_->len; ++i) g_free(g_array_index(names_, gchar*, i));
    g_array_free(names_, TRUE);
  }
  bool contains(const char* name) const {
    if (!names_) return false;
    for (guint i = 0; i < names_->len; ++i) {
      const gchar* n = g_array_index(names_, gchar*, i);
      if (n && g_strcmp0(n, name) == 0) return true;
    }
    return false;
  }

 private:
  GArray* names_;
};

}  // namespace pellux::host::linux_desktop
