// The XEmbed tray icon (GtkStatusIcon): the fallback for desktops whose panel has no
// StatusNotifierWatcher on the session bus, such as a plain XEmbed tray host. GTK marks
// GtkStatusIcon deprecated; it is kept apart in this file so that the rest of the tray
// builds without deprecated calls.
//
// Threads: the main thread only. Lifetime: owned by GtkTray; the icon leaves the tray when
// this object ends.
#pragma once

#include <functional>
#include <string>

typedef struct _GtkStatusIcon GtkStatusIcon;

namespace pellux::host::linux_desktop {

class XEmbedIcon {
 public:
  // `on_click` gets the Windows code of the click, as the log names it: 514 for a left
  // click (activate), 517 for a right click or the menu key (popup-menu).
  XEmbedIcon(const std::string& icon_name, const std::string& tooltip,
             std::function<void(int code)> on_click);
  ~XEmbedIcon();
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  // Whether a tray host has embedded the icon.
  bool embedded() const;
  // The icon's place on the screen, when embedded (for tests).
  bool geometry(int& x, int& y, int& width, int& height) const;

 private:
  GtkStatusIcon* icon_;
  std::function<void(int)> on_click_;
};

}  // namespace pellux::host::linux_desktop
