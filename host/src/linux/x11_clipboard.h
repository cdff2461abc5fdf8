// The X11 clipboard of the Linux desktop platform: the CLIPBOARD selection read and written
// as text and PNG images, and a sequence number that changes with every change of it
// (DesktopPlatform operations 7 to 11; docs/linux-desktop-clipboard.md).
//
// X has no clipboard storage: the program that copied keeps the data and hands it to each
// program that asks. Reading means asking the present owner (x11_selection.h); writing means
// becoming the owner and answering the others' requests for as long as nobody else copies
// (x11_selection_server.h).
//
// Reads: text as UTF8_STRING, else "text/plain;charset=utf-8", else STRING (Latin-1), with
// the text rules of platform/clipboard_text.h. Images as "image/png" passed through (PNG
// signature, at most kMaxClipboardPng bytes), else "image/bmp" (a BMP file) converted by the
// CF_DIB read rules into a PNG of at most kMaxClipboardPng bytes. Both reads give nothing
// when the content is private (platform/clipboard_targets.h), and read image gives nothing
// when text is offered. A read gives nothing, never waits past its bounds (ReadLimits: each
// conversion, and all conversions of one operation together), when the owner does not
// answer. Transfers above 32 MiB are not read.
//
// Writes: text is served as UTF8_STRING, "text/plain;charset=utf-8", TEXT and STRING; an
// image as "image/png" (the bytes as received) and "image/bmp" (the CF_DIB write rules in a
// BMP file). An image that the write rules refuse is not written.
//
// Sequence: XFixes selection notifies on CLIPBOARD (a new owner, the owner's window
// destroyed, the owner's client gone), counted by the clipboard's thread. The host's own
// write counts before write_text/write_image return, so the number a caller reads right
// after its own write already includes it; the notify of that write is then not counted
// again.
//
// Threads: one thread of its own, "vc-clipboard", owns the owner connection: it answers the
// server's events, takes ownership for the writes, and counts the sequence. Reads use a
// second connection of their own under a lock, one conversion at a time; every operation
// may be called from any thread at once. Writes block up to `write_wait` for the thread.
// When the X server goes away, reads give nothing, writes return ENOTCONN and the thread
// ends. Lifetime: the destructor stops the thread promptly (it wakes it through an eventfd)
// and closes both connections; nothing handed out refers to the object.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "linux/x11_connection.h"
#include "linux/x11_selection.h"
#include "linux/x11_selection_server.h"
#include "platform/desktop_platform.h"

namespace pellux::host::linux_x11 {

// An eventfd that wakes the clipboard thread from its poll.
class WakeFd {
 public:
  static std::optional<WakeFd> create();
  WakeFd(WakeFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  WakeFd& operator=(WakeFd&&) = delete;
  WakeFd(const WakeFd&) = delete;
  ~WakeFd();
  int get() const { return fd_; }
  void signal() const;
  void drain() const;

 private:
  explicit WakeFd(int fd) : fd_(fd) {}
  int fd_;
};

// The largest PNG read image hands out (16 MiB).
inline constexpr std::size_t kMaxClipboardPng = 16'777'216;

struct X11ClipboardOptions {
  std::optional<std::string> display;  // $DISPLAY when absent
  ReadLimits read_limits;
  // Data above this many bytes is served incrementally; absent: the server's maximum
  // request size less the ChangeProperty header.
  std::optional<std::size_t> incr_threshold;
  // An outgoing incremental transfer whose requestor takes no chunk for this long is dropped.
  std::chrono::milliseconds transfer_stall{5000};
  // How long a write waits for the clipboard thread to take ownership.
  std::chrono::milliseconds write_wait{2000};
};

class X11Clipboard {
 public:
  // Connects twice (owner and reader connection), creates the hidden owner window, selects
  // the XFixes notifies and starts the thread. Errors: the connection's text, "XFixes
  // missing" when the server lacks XFixes 2 or later, "X atoms: {}", "clipboard window: {}".
  static std::expected<std::unique_ptr<X11Clipboard>, std::string> open(
      X11ClipboardOptions options = {});

  ~X11Clipboard();
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  std::optional<std::string> read_text();
  // 0 on success; ENOTCONN (the X connection is gone), ETIMEDOUT (the thread did not take
  // ownership within write_wait) or EBUSY (the server did not make the host the owner).
  platform::SystemStatus write_text(std::string_view text);
  std::optional<proto::Bytes> read_image();
  void write_image(proto::ByteView png);
  std::uint32_t sequence() const { return sequence_.load(std::memory_order_acquire); }

 private:
  struct WriteCommand;

  X11Clipboard(X11Connection owner_connection, xcb_window_t window, SelectionAtoms atoms,
               std::uint8_t xfixes_first_event, SelectionReader reader, WakeFd wake,
               const X11ClipboardOptions& options);

  platform::SystemStatus write(std::shared_ptr<const ServedContent> content);
  // Under read_mutex_: the owner's TARGETS as known names, after the private-content rule;
  // nothing when there is no owner, it does not answer, or the content is private.
  std::optional<std::vector<std::string>> public_targets_locked();

  // The thread and what only it touches.
  void run();
  void handle_event(const xcb_generic_event_t& event);
  void take_ownership(WriteCommand& command);
  std::optional<xcb_timestamp_t> server_time();
  bool owns_clipboard();

  X11Connection owner_connection_;
  const xcb_window_t window_;
  const SelectionAtoms atoms_;
  const std::uint8_t xfixes_first_event_;
  const X11ClipboardOptions options_;
  SelectionServer server_;                      // thread only
  std::deque<xcb_timestamp_t> own_timestamps_;  // thread only: our writes' notifies to skip

  std::mutex read_mutex_;
  SelectionReader reader_;  // guarded by read_mutex_

  std::mutex write_mutex_;  // one write at a time
  std::mutex command_mutex_;
  std::deque<std::shared_ptr<WriteCommand>> commands_;  // guarded by command_mutex_
  bool thread_ended_ = false;                           // guarded by command_mutex_

  std::atomic<std::uint32_t> sequence_{0};
  std::atomic<bool> stop_{false};
  const WakeFd wake_;
  std::thread thread_;
};

}  // namespace pellux::host::linux_x11
