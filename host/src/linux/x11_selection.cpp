/*
 * Fetches selection data from whichever program owns it, turning X's event exchange into blocking
 * calls with deadlines. A conversion drops old events, creates a requestor window, asks the owner
 * and waits for its notification, then reads the property in one piece or hands over to the chunk
 * loop. Both paths take data through the same helper, whose delete also tells an incremental owner
 * to write the next chunk. All waits go through one event function, and their deadlines are capped
 * by the operation deadline the reader holds. The atoms are interned once, when the reader is
 * opened.
 */
#include "linux/x11_selection.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "platform/clipboard_targets.h"

namespace pellux::host::linux_x11 {
namespace {

using Clock = std::chrono::steady_clock;

// A hidden requestor window of one conversion, destroyed when the conversion ends.
class ScopedWindow {
 public:
  ScopedWindow(xcb_connection_t* c, xcb_window_t parent) : c_(c), id_(xcb_generate_id(c)) {
    // Selected at creation, before the owner can know the window, so that no notification of a
    // written chunk is missed.
    const std::uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, 0, id_, parent, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, events);
  }
  ~ScopedWindow() {
    xcb_destroy_window(c_, id_);
    // Without the flush the request could sit in libxcb's buffer until the next conversion, and
    // the window would outlive its transfer.
    xcb_flush(c_);
  }
  // A copy would destroy the same window twice.
  ScopedWindow(const ScopedWindow&) = delete;
  ScopedWindow& operator=(const ScopedWindow&) = delete;
  xcb_window_t id() const { return id_; }

 private:
  xcb_connection_t* c_;
  xcb_window_t id_;
};

// A missing reply or event looks the same whether the owner or the server failed; the connection's
// error state tells them apart.
ConvertFault lost_or(xcb_connection_t* c, ConvertFault otherwise) {
  return xcb_connection_has_error(c) != 0 ? ConvertFault::kConnectionLost : otherwise;
}

// Reads `property` of `window` and deletes it, when it holds at most `room` bytes; a larger
// one is deleted unread. Two requests: the first (length 0) only learns the type and size.
std::expected<Transfer, ConvertFault> take_property(xcb_connection_t* c, xcb_window_t window,
                                                    xcb_atom_t property, std::size_t room) {
  auto probe = reply(c, xcb_get_property_reply,
                     xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
  if (!probe) return std::unexpected(lost_or(c, ConvertFault::kRefused));
  // With a requested length of 0 nothing is returned, so bytes_after is the whole size in bytes.
  const std::uint32_t size = (*probe)->bytes_after;
  if (size > room) {
    xcb_delete_property(c, window, property);
    xcb_flush(c);
    return std::unexpected(ConvertFault::kTooLarge);
  }
  // The length counts 32-bit units, so it is rounded up: 5 bytes ask for 2 units, and the server
  // still returns 5 bytes. The delete flag takes effect when the read reaches the end of the
  // property.
  auto full =
      reply(c, xcb_get_property_reply,
            xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, (size + 3) / 4));
  if (!full) return std::unexpected(lost_or(c, ConvertFault::kRefused));
  if ((*full)->bytes_after != 0) {
    // The owner rewrote the property between the two requests; the server deletes only a
    // property read to its end.
    xcb_delete_property(c, window, property);
    xcb_flush(c);
    return std::unexpected(ConvertFault::kRefused);
  }
  const auto* value = static_cast<const std::uint8_t*>(xcb_get_property_value(full->get()));
  const auto length = static_cast<std::size_t>(xcb_get_property_value_length(full->get()));
  return Transfer{(*full)->type, (*full)->format, proto::Bytes(value, value + length)};
}

}  // namespace

// Sends all requests before waiting for the first reply, then stores each atom through the pointer
// paired with its name. Missing atoms are created by the server (only_if_exists is 0). The first
// failure is the one reported, and no partly filled set is returned.
std::expected<SelectionAtoms, RequestError> SelectionAtoms::intern(xcb_connection_t* c) {
  SelectionAtoms a;
  const std::pair<std::string_view, xcb_atom_t*> names[] = {
      {"CLIPBOARD", &a.clipboard},
      {"TARGETS", &a.targets},
      {"TIMESTAMP", &a.timestamp},
      {"MULTIPLE", &a.multiple},
      {"ATOM_PAIR", &a.atom_pair},
      {"INCR", &a.incr},
      {platform::kUtf8StringTarget, &a.utf8_string},
      {platform::kTextPlainUtf8Target, &a.text_plain_utf8},
      {platform::kTextTarget, &a.text},
      {platform::kPngTarget, &a.png},
      {platform::kBmpTarget, &a.bmp},
      {platform::kPasswordManagerHintTarget, &a.password_hint},
      {"PELLUX_SELECTION", &a.transfer_property},
      {"PELLUX_TIMESTAMP", &a.stamp_property},
  };
  std::array<xcb_intern_atom_cookie_t, std::size(names)> cookies{};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(names[i].first.size()),
                                 names[i].first.data());
  }
  std::optional<RequestError> failure;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    // Every reply is collected, also after a failure, so that none is left in libxcb.
    auto r = reply(c, xcb_intern_atom_reply, cookies[i]);
    if (r) {
      *names[i].second = (*r)->atom;
    } else if (!failure) {
      failure = r.error();
    }
  }
  if (failure) return std::unexpected(*failure);
  return a;
}

// The result follows the order of the table, not the owner's: a list of PNG then UTF-8 text comes
// back as UTF-8 text then PNG. An atom the owner lists twice yields one name.
std::vector<std::string> SelectionAtoms::known_names(std::span<const xcb_atom_t> atoms) const {
  const std::pair<xcb_atom_t, std::string_view> known[] = {
      {utf8_string, platform::kUtf8StringTarget},
      {text_plain_utf8, platform::kTextPlainUtf8Target},
      {XCB_ATOM_STRING, platform::kStringTarget},
      {text, platform::kTextTarget},
      {png, platform::kPngTarget},
      {bmp, platform::kBmpTarget},
      {password_hint, platform::kPasswordManagerHintTarget},
  };
  std::vector<std::string> names;
  for (const auto& [atom, name] : known) {
    if (std::find(atoms.begin(), atoms.end(), atom) != atoms.end()) names.emplace_back(name);
  }
  return names;
}

// Looks for an event before checking the time, so one that is already queued is delivered even
// when the deadline has passed. Null stands for both time-out and lost connection; callers use
// lost_or to distinguish them.
XcbPtr<xcb_generic_event_t> wait_for_event(xcb_connection_t* c, Clock::time_point deadline) {
  for (;;) {
    if (xcb_generic_event_t* event = xcb_poll_for_event(c))
      return XcbPtr<xcb_generic_event_t>(event);
    if (xcb_connection_has_error(c) != 0) return nullptr;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return nullptr;
    // Rounded up, so that a wait of less than a millisecond does not spin.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    // The cap keeps the cast to int in range for a far deadline; the loop then simply waits again.
    // An interrupted poll also goes round, with the remaining time computed afresh.
    if (poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(ms, 60'000))) < 0 && errno != EINTR) {
      return nullptr;
    }
  }
}

std::expected<SelectionReader, std::string> SelectionReader::open(
    std::optional<std::string_view> display_name, ReadLimits limits) {
  auto connection = X11Connection::open(display_name);
  if (!connection) return std::unexpected(connection.error());
  auto atoms = SelectionAtoms::intern(connection->get());
  if (!atoms) return std::unexpected("X atoms: " + describe(atoms.error()));
  return SelectionReader(std::move(*connection), *atoms, limits);
}

std::expected<Transfer, ConvertFault> SelectionReader::convert(xcb_atom_t selection,
                                                               xcb_atom_t target) {
  xcb_connection_t* c = connection_.get();
  if (connection_.broken()) return std::unexpected(ConvertFault::kConnectionLost);
  // Whatever is still queued belongs to an earlier conversion's window, which is gone.
  while (XcbPtr<xcb_generic_event_t> stale{xcb_poll_for_event(c)}) {
  }
  // Must live until convert_on returns, since an incremental transfer goes on writing to this
  // window.
  const ScopedWindow window(c, connection_.root());
  return convert_on(window.id(), selection, target);
}

std::expected<Transfer, ConvertFault> SelectionReader::convert_on(xcb_window_t window,
                                                                  xcb_atom_t selection,
                                                                  xcb_atom_t target) {
  xcb_connection_t* c = connection_.get();
  const xcb_atom_t property = atoms_.transfer_property;
  // No timestamp of a user event is at hand; CurrentTime asks for the present owner.
  xcb_convert_selection(c, window, selection, target, property, XCB_CURRENT_TIME);
  // poll only watches the socket and sends nothing, so a request left in the buffer would never be
  // answered.
  xcb_flush(c);
  // With the default limits, a conversion begun 4 s into an operation has 1 s left for its answer
  // instead of 2 s. Before start_operation is first called the operation deadline is the maximum
  // time point and caps nothing.
  const auto deadline = std::min(Clock::now() + limits_.answer_wait, operation_deadline_);
  for (;;) {
    XcbPtr<xcb_generic_event_t> event = wait_for_event(c, deadline);
    if (!event) return std::unexpected(lost_or(c, ConvertFault::kNoAnswer));
    // Among the events skipped here is the property change from the owner's own write, which
    // normally precedes its answer.
    if (event_code(*event) != XCB_SELECTION_NOTIFY) continue;
    const auto& notify = *reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
    if (notify.requestor != window) continue;
    // No property in the answer is how a refusal arrives, also when the selection has no owner.
    if (notify.property == XCB_ATOM_NONE) return std::unexpected(ConvertFault::kRefused);
    break;
  }
  // Reads the type without deleting: an INCR property must not be mistaken for data, and deleting
  // it is the signal for the owner to begin.
  auto probe = reply(c, xcb_get_property_reply,
                     xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
  if (!probe) return std::unexpected(lost_or(c, ConvertFault::kRefused));
  if ((*probe)->type != atoms_.incr) return take_property(c, window, property, limits_.max_bytes);

  // INCR: the property holds a lower bound of the size; deleting it starts the transfer.
  auto head =
      reply(c, xcb_get_property_reply, xcb_get_property(c, 1, window, property, atoms_.incr, 0, 1));
  if (!head) return std::unexpected(lost_or(c, ConvertFault::kRefused));
  std::uint64_t lower_bound = 0;
  // A head too short or of another format leaves the bound at 0, which passes the first size
  // check; the limit is then enforced on the chunks.
  if ((*head)->format == 32 && xcb_get_property_value_length(head->get()) >= 4) {
    lower_bound = *static_cast<const std::uint32_t*>(xcb_get_property_value(head->get()));
  }
  // The read above deleted the property when it held one value. A second delete after that
  // could remove the owner's first chunk, so it is sent only for a malformed longer head.
  if ((*head)->bytes_after != 0) xcb_delete_property(c, window, property);
  xcb_flush(c);
  return read_incr(window, lower_bound);
}

std::expected<Transfer, ConvertFault> SelectionReader::read_incr(xcb_window_t window,
                                                                 std::uint64_t lower_bound) {
  xcb_connection_t* c = connection_.get();
  if (lower_bound > limits_.max_bytes) return std::unexpected(ConvertFault::kTooLarge);
  const xcb_atom_t property = atoms_.transfer_property;
  // Two clocks run side by side. If chunks arrive every 900 ms, the default chunk limit of 1000 ms
  // is never hit, yet the transfer ends with kNoAnswer at 5000 ms.
  const auto whole_deadline = std::min(Clock::now() + limits_.transfer_wait, operation_deadline_);
  auto chunk_deadline = Clock::now() + limits_.chunk_wait;
  Transfer out;
  for (;;) {
    XcbPtr<xcb_generic_event_t> event = wait_for_event(c, std::min(chunk_deadline, whole_deadline));
    if (!event) return std::unexpected(lost_or(c, ConvertFault::kNoAnswer));
    if (event_code(*event) != XCB_PROPERTY_NOTIFY) continue;
    const auto& notify = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    if (notify.window != window || notify.atom != property ||
        notify.state != XCB_PROPERTY_NEW_VALUE) {
      continue;  // among them the notifies of our own deletes
    }
    // The room shrinks as data gathers: with 30 MiB of a 32 MiB limit collected, a chunk above 2
    // MiB is refused. Deleting the property here is what asks the owner for the next chunk.
    auto chunk = take_property(c, window, property, limits_.max_bytes - out.data.size());
    if (!chunk) return std::unexpected(chunk.error());
    // A chunk of length 0 ends the transfer (ICCCM 2.7.2).
    if (chunk->data.empty()) {
      // For a transfer without any data the closing chunk is the sole source of a type; otherwise
      // the type of the last data chunk is kept.
      if (out.type == XCB_ATOM_NONE) out.type = chunk->type;
      return out;
    }
    out.type = chunk->type;
    out.format = chunk->format;
    proto::append(out.data, chunk->data);
    // Restarted after the chunk is stored, while the limit on the whole transfer keeps running.
    chunk_deadline = Clock::now() + limits_.chunk_wait;
  }
}

// An ordinary conversion to the TARGETS atom, so it spends time from the same operation deadline
// as the data conversion that follows. An empty list is a success with no atoms.
std::expected<std::vector<xcb_atom_t>, ConvertFault> SelectionReader::targets(
    xcb_atom_t selection) {
  auto transfer = convert(selection, atoms_.targets);
  if (!transfer) return std::unexpected(transfer.error());
  // Atoms are 32-bit values; bytes in another format could not be split into them.
  if (transfer->format != 32) return std::unexpected(ConvertFault::kRefused);
  // Integer division drops an incomplete last value: 10 bytes give 2 atoms.
  std::vector<xcb_atom_t> atoms(transfer->data.size() / 4);
  // Copied as bytes, since the source is a byte buffer; no swapping is needed because the values
  // are already in the machine's order.
  std::copy_n(transfer->data.data(), atoms.size() * 4,
              reinterpret_cast<std::uint8_t*>(atoms.data()));
  return atoms;
}

}  // namespace pellux::host::linux_x11
