// The requestor's side of an X selection conversion (ICCCM section 2): ask the owner of a
// selection for one target, wait for its answer, and take the data from the property it
// wrote, in one piece or incrementally (INCR). Also the atoms and the bounded event wait
// that the clipboard's owner side shares.
//
// Bounds: the owner is another program and may be slow, stuck or hostile, so every wait has
// a limit. The answer (SelectionNotify) must come within `answer_wait`; in an INCR transfer
// each chunk within `chunk_wait` of the previous one, and the whole transfer within
// `transfer_wait`. A caller that makes several conversions for one result (TARGETS, then the
// data) sets an operation deadline that caps them all. Data larger than `max_bytes` is not read: a
// single property is refused from its announced length before any of it crosses the socket, an INCR
// transfer from its announced lower bound or as soon as the chunks pass the limit.
//
// Each conversion uses a fresh, hidden requestor window that is destroyed at its end, so an
// owner that goes on writing chunks of an abandoned transfer gets BadWindow instead of
// writing into the next conversion's property.
//
// Threads: a reader and its connection belong to one thread at a time (the clipboard holds
// its read lock around every use). Lifetime: it owns its connection.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "linux/x11_connection.h"

namespace pellux::host::linux_x11 {

// A transfer larger than this (32 MiB) is not read.
inline constexpr std::size_t kMaxSelectionBytes = 33'554'432;

// The atoms of the clipboard's conversations; atoms are server-wide, so one set serves every
// connection to the same server.
struct SelectionAtoms {
  xcb_atom_t clipboard = XCB_ATOM_NONE;
  xcb_atom_t targets = XCB_ATOM_NONE;
  xcb_atom_t timestamp = XCB_ATOM_NONE;
  xcb_atom_t multiple = XCB_ATOM_NONE;
  xcb_atom_t atom_pair = XCB_ATOM_NONE;
  xcb_atom_t incr = XCB_ATOM_NONE;
  xcb_atom_t utf8_string = XCB_ATOM_NONE;
  xcb_atom_t text_plain_utf8 = XCB_ATOM_NONE;
  xcb_atom_t text = XCB_ATOM_NONE;
  xcb_atom_t png = XCB_ATOM_NONE;
  xcb_atom_t bmp = XCB_ATOM_NONE;
  xcb_atom_t password_hint = XCB_ATOM_NONE;
  // Our own property names: where owners put converted data for us, and the property whose
  // change gives the owner side a server timestamp.
  xcb_atom_t transfer_property = XCB_ATOM_NONE;
  xcb_atom_t stamp_property = XCB_ATOM_NONE;

  // Interns all of them in one round trip of pipelined requests.
  static std::expected<SelectionAtoms, RequestError> intern(xcb_connection_t* c);

  // The names of the atoms in `atoms` that the clipboard's rules know (clipboard_targets.h),
  // for an owner's TARGETS list; every other atom is left out.
  std::vector<std::string> known_names(std::span<const xcb_atom_t> atoms) const;
};

// The next event within `deadline`; nothing on time-out or when the connection is broken
// (then `c` has an error). Events that libxcb queued while waiting for a reply are seen
// first: poll(2) only reports what still sits in the socket.
XcbPtr<xcb_generic_event_t> wait_for_event(xcb_connection_t* c,
                                           std::chrono::steady_clock::time_point deadline);

// The event code without the "sent by SendEvent" bit.
inline std::uint8_t event_code(const xcb_generic_event_t& event) {
  return event.response_type & 0x7f;
}

struct ReadLimits {
  std::chrono::milliseconds answer_wait{2000};
  std::chrono::milliseconds chunk_wait{1000};
  std::chrono::milliseconds transfer_wait{5000};
  std::chrono::milliseconds operation_wait{5000};  // all conversions of one read operation
  std::size_t max_bytes = kMaxSelectionBytes;
};

// What a conversion produced: the property's type and format and its bytes (for format 32,
// 32-bit values in the machine's byte order, as libxcb hands them out).
struct Transfer {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  proto::Bytes data;
};

enum class ConvertFault {
  kRefused,         // nobody owns the selection, or the owner cannot convert to the target
  kNoAnswer,        // the owner did not answer, or an INCR transfer stalled, within its bound
  kTooLarge,        // more than max_bytes
  kConnectionLost,  // the X server went away
};

class SelectionReader {
 public:
  // Opens its own connection to `display_name` ($DISPLAY when absent). Error: the
  // connection's text, or "X atoms: {}".
  static std::expected<SelectionReader, std::string> open(
      std::optional<std::string_view> display_name, ReadLimits limits);

  SelectionReader(SelectionReader&&) noexcept = default;
  SelectionReader& operator=(SelectionReader&&) noexcept = default;

  const SelectionAtoms& atoms() const { return atoms_; }

  // Starts a read operation: the conversions from now on end by now + operation_wait.
  void start_operation() {
    operation_deadline_ = std::chrono::steady_clock::now() + limits_.operation_wait;
  }

  // Converts `selection` to `target` and returns the data. Blocks up to the limits.
  std::expected<Transfer, ConvertFault> convert(xcb_atom_t selection, xcb_atom_t target);

  // The owner's TARGETS as atoms.
  std::expected<std::vector<xcb_atom_t>, ConvertFault> targets(xcb_atom_t selection);

 private:
  SelectionReader(X11Connection connection, SelectionAtoms atoms, ReadLimits limits)
      : connection_(std::move(connection)), atoms_(atoms), limits_(limits) {}

  std::expected<Transfer, ConvertFault> convert_on(xcb_window_t window, xcb_atom_t selection,
                                                   xcb_atom_t target);
  std::expected<Transfer, ConvertFault> read_incr(xcb_window_t window, std::uint64_t lower_bound);

  X11Connection connection_;
  SelectionAtoms atoms_;
  ReadLimits limits_;
  std::chrono::steady_clock::time_point operation_deadline_ =
      std::chrono::steady_clock::time_point::max();
};

}  // namespace pellux::host::linux_x11
