// Other programs on the CLIPBOARD of the private X display, as the host meets them on a real
// desktop: xclip (which knows nothing of this system) to copy and paste, and an owner of our
// own that offers any set of targets, for what xclip cannot offer together, such as a
// password manager's text with its "do not read" hint beside it.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "desktop_process_fixture.h"

namespace pellux::e2e {

inline constexpr std::string_view kNoXclip =
    "xclip is not installed (Debian package xclip); the clipboard tests use it as the other "
    "application on the clipboard";

// Serves CLIPBOARD with fixed contents until destroyed: TARGETS lists the names of
// `contents`, and each name converts to its bytes (property type: the target itself).
class ClipboardOwner {
 public:
  static std::expected<std::unique_ptr<ClipboardOwner>, std::string> start(
      const std::string& display, std::map<std::string, std::string> contents);
  ~ClipboardOwner();
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

 private:
  ClipboardOwner(xcb_connection_t* connection, xcb_window_t window,
                 std::map<xcb_atom_t, std::string> contents, xcb_atom_t targets);
  void run();

  xcb_connection_t* connection_;
  const xcb_window_t window_;
  const std::map<xcb_atom_t, std::string> contents_;
  const xcb_atom_t targets_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Whether some client owns CLIPBOARD on `display` now; nothing when the display is gone.
std::optional<bool> clipboard_owned(const std::string& display);

// `xclip -selection clipboard -t TARGET -quiet FILE`: owns CLIPBOARD with the file's bytes as
// TARGET until destroyed (or until another program copies). Returns once it is the owner.
// The clipboard must have no owner first, unless `replace_owner`; then xclip is the owner
// once it serves the file's bytes.
std::expected<BackgroundProcess, std::string> xclip_copy(const std::string& display,
                                                         const std::string& target,
                                                         const std::filesystem::path& file,
                                                         const std::filesystem::path& log,
                                                         bool replace_owner = false);

// `xclip -selection clipboard -t TARGET -o`: the bytes the present owner gives for TARGET;
// an error with xclip's words when it gives none.
std::expected<std::string, std::string> xclip_paste(const std::string& display,
                                                    const std::string& target);

}  // namespace pellux::e2e
