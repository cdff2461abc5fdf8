// The owner's side of the CLIPBOARD selection (ICCCM section 2): while the host owns it, this
// answers other programs' SelectionRequest events with the content the host last wrote.
//
// Targets: TARGETS (the list below plus the content's own targets), TIMESTAMP (when the
// host took ownership), MULTIPLE (several targets in one request, each answered like a
// single one but never incrementally) and the content's targets. A request for another
// selection, for a target not offered, or with a time before the ownership began is refused
// (SelectionNotify with property None).
//
// Large data: a property larger than `incr_threshold` bytes (the server's maximum request
// size unless a test sets less) goes out incrementally: the property first holds INCR with
// the size, then each time the requestor deletes it the next chunk, and at last a chunk of
// length 0. A requestor that takes no chunk for `stall_limit` is dropped. Transfers keep
// their data alive, so a transfer begun before the host lost ownership still completes.
//
// Threads: used only by the clipboard's own thread ("vc-clipboard"), which feeds it the
// events of its connection. Lifetime: borrows the connection and the owner window.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "linux/x11_selection.h"

namespace pellux::host::linux_x11 {

// One target the host offers: the property's type and its bytes (format 8).
struct ServedTarget {
  xcb_atom_t target = XCB_ATOM_NONE;
  xcb_atom_t type = XCB_ATOM_NONE;
  std::shared_ptr<const proto::Bytes> data;
};
using ServedContent = std::vector<ServedTarget>;

class SelectionServer {
 public:
  using Clock = std::chrono::steady_clock;

  SelectionServer(xcb_connection_t* c, xcb_window_t owner, const SelectionAtoms& atoms,
                  std::size_t incr_threshold, std::chrono::milliseconds stall_limit);

  // Starts serving `content`, owned since the server time `since`.
  void offer(std::shared_ptr<const ServedContent> content, xcb_timestamp_t since);
  // Stops serving (another program owns the selection now); transfers under way go on.
  void withdraw() { content_.reset(); }
  bool offering() const { return content_ != nullptr; }

  void on_request(const xcb_selection_request_event_t& request);
  // Property changes on requestors' windows drive the incremental transfers.
  void on_property_notify(const xcb_property_notify_event_t& event);
  // Drops the transfers whose requestor stalled; next_deadline says when to call it.
  void expire(Clock::time_point now);
  std::optional<Clock::time_point> next_deadline() const;

 private:
  struct Outgoing {
    xcb_window_t requestor = XCB_WINDOW_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    xcb_atom_t type = XCB_ATOM_NONE;
    std::shared_ptr<const proto::Bytes> data;
    std::size_t sent = 0;
    Clock::time_point deadline;
  };

  // Writes the answer for one target into `property`; false when it is refused.
  bool answer(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property, bool allow_incr);
  bool answer_multiple(xcb_window_t requestor, xcb_atom_t property);
  void start_incr(xcb_window_t requestor, xcb_atom_t property, const ServedTarget& served);
  void end_transfer(std::size_t index);

  xcb_connection_t* c_;
  xcb_window_t owner_;
  SelectionAtoms atoms_;
  std::size_t incr_threshold_;
  std::size_t chunk_size_;
  std::chrono::milliseconds stall_limit_;
  std::shared_ptr<const ServedContent> content_;
  xcb_timestamp_t since_ = XCB_CURRENT_TIME;
  std::vector<Outgoing> outgoing_;
};

}  // namespace pellux::host::linux_x11
