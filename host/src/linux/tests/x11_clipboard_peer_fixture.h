// Another application on the clipboard tests' private Xvfb: a second X client, written
// separately from the host's selection code and kept plain, that owns CLIPBOARD with the
// offers a test gives it (or never answers), and reads what the host serves. Both sides
// speak INCR. It follows ICCCM as xclip and the toolkits do.
//
// Threads: the owner side runs on a thread of its own with its own connection; reads use a
// second connection on the calling test thread. Lifetime: the destructor stops the thread
// and closes both connections (which counts as the owner's client going away).
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "linux/tests/x11_xvfb_fixture.h"
#include "linux/x11_clipboard.h"
#include "linux/x11_connection.h"

namespace pellux::host::linux_x11::testing {

struct Offer {
  std::string target;
  std::string type;  // the property type written; the target's name when empty
  proto::Bytes data;
};

struct PeerOwnOptions {
  bool answer = true;                  // false: requests are never answered
  std::chrono::milliseconds delay{0};  // each answer this late
  std::size_t incr_chunk = 0;          // > 0: data above this size goes out by INCR in such chunks
  bool incr_stall = false;             // INCR: announce the transfer, then send no chunk
  std::uint32_t incr_announced = 0;    // INCR: the size announced (0: the real size)
};

struct PeerTransfer {
  std::string type;
  proto::Bytes data;
};

class ClipboardPeer {
 public:
  explicit ClipboardPeer(const Xvfb& server);
  ~ClipboardPeer();
  ClipboardPeer(const ClipboardPeer&) = delete;
  ClipboardPeer& operator=(const ClipboardPeer&) = delete;

  // Takes CLIPBOARD and answers TARGETS (the offers' targets and TARGETS) and the offers.
  // Returns once the server confirms the ownership.
  void own(std::vector<Offer> offers, PeerOwnOptions options = {});
  // Gives the selection up (SetSelectionOwner None).
  void release();

  // Reads CLIPBOARD as `target` like a requestor application; nothing when refused or
  // after 10 s.
  std::optional<PeerTransfer> read(std::string_view target);
  std::vector<std::string> read_targets();
  // MULTIPLE with one property per target; for each, the data or nothing when refused.
  std::vector<std::optional<PeerTransfer>> read_multiple(const std::vector<std::string>& targets);
  // Asks for `target` and then does nothing more, like a requestor that hangs.
  void request_and_stall(std::string_view target);

  // How many SelectionRequests reached the owner side.
  int requests_seen() const { return requests_.load(); }

 private:
  struct Outgoing {
    std::string type;
    proto::Bytes data;
    std::size_t sent = 0;
  };

  xcb_atom_t atom(std::string_view name) const;
  std::string atom_name(xcb_atom_t atom) const;
  void run();
  void on_request(const xcb_selection_request_event_t& request);
  void on_property_delete(const xcb_property_notify_event_t& event);

  X11Connection owner_;
  X11Connection requestor_;
  xcb_window_t owner_window_;
  xcb_window_t requestor_window_;
  xcb_atom_t clipboard_;
  xcb_atom_t targets_;
  xcb_atom_t incr_;
  xcb_atom_t property_;

  std::mutex mutex_;
  std::vector<Offer> offers_;                                         // guarded by mutex_
  PeerOwnOptions options_;                                            // guarded by mutex_
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Outgoing> outgoing_;  // owner thread only
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Waits until `done()` holds, at most `limit`; returns whether it held.
template <class Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The host's clipboard on the test's server; a clipboard that does not open fails the test
// and ends it (everything after would only repeat the failure).
std::unique_ptr<X11Clipboard> open_clipboard(const Xvfb& server, X11ClipboardOptions options = {});

}  // namespace pellux::host::linux_x11::testing
