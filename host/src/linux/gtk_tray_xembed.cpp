// GtkStatusIcon is deprecated in GTK 3 and still the only XEmbed tray icon GTK has.
#define GDK_DISABLE_DEPRECATION_WARNINGS 1

#include "linux/gtk_tray_xembed.h"

#include <gtk/gtk.h>

namespace pellux::host::linux_desktop {

namespace {

constexpr int kLeftButtonUp = 514;   // WM_LBUTTONUP
constexpr int kRightButtonUp = 517;  // WM_RBUTTONUP

// `data` is the address of the XEmbedIcon's on_click_ member. It stays valid because the class
// cannot be copied and its destructor disconnects both handlers.
void on_activate(GtkStatusIcon*, gpointer data) {
  (*static_cast<std::function<void(int)>*>(data))(kLeftButtonUp);
}

void on_popup(GtkStatusIcon*, guint, guint, gpointer data) {
  (*static_cast<std::function<void(int)>*>(data))(kRightButtonUp);
}

}  // namespace

XEmbedIcon::XEmbedIcon(const std::string& icon_name, const std::string& tooltip,
                       std::function<void(int code)> on_click)
    : icon_(gtk_status_icon_new_from_icon_name(icon_name.c_str())), on_click_(std::move(on_click)) {
  gtk_status_icon_set_title(icon_, "Pellux Remote");
  gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());
  g_signal_connect(icon_, "activate", G_CALLBACK(on_activate), &on_click_);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), &on_click_);
  gtk_status_icon_set_visible(icon_, TRUE);
}

XEmbedIcon::~XEmbedIcon() {
  gtk_status_icon_set_visible(icon_, FALSE);
  // Both handlers were connected with &on_click_ as data, so this one call removes both. It comes
  // before the unref because someone else may still hold a reference to the icon, which could then
  // signal into a destroyed function.
  g_signal_handlers_disconnect_by_data(icon_, &on_click_);
  g_object_unref(icon_);
}

bool XEmbedIcon::embedded() const { return gtk_status_icon_is_embedded(icon_) != FALSE; }

// When GTK has no geometry for the icon this returns false and leaves the four outputs untouched,
// so callers must check the result before reading them.
bool XEmbedIcon::geometry(int& x, int& y, int& width, int& height) const {
  GdkRectangle area{};
  if (!gtk_status_icon_get_geometry(icon_, nullptr, &area, nullptr)) return false;
  x = area.x;
  y = area.y;
  width = area.width;
  height = area.height;
  return true;
}

}  // namespace pellux::host::linux_desktop
