// The owning wrappers for GLib values that every part of the Linux backend uses (GTK,
// D-Bus, AT-SPI): a GObject reference, a g_free'd string, a GVariant and a GError, each
// released exactly once by its destructor.
//
// Threads: plain owners, used on the thread that may touch the object (GTK's main thread,
// "vc-atspi" for accessibles, any thread for D-Bus values).
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace pellux::host::linux_desktop {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
// Holds one reference. For a floating object (a GtkWidget not yet in a container), take it
// with adopt_sunk.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// A new reference to `object` (which may be null).
template <class T>
GObjectPtr<T> add_ref(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// Sinks a floating reference and holds it.
template <class T>
GObjectPtr<T> adopt_sunk(T* object) {
  g_object_ref_sink(object);
  return GObjectPtr<T>(object);
}

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v != nullptr) g_variant_unref(v);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
  void operator()(GError* e) const {
    if (e != nullptr) g_error_free(e);
  }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

}  // namespace pellux::host::linux_desktop
