/*
 * Implements a scripted X client that can both own CLIPBOARD and request it, so clipboard code can
 * be tested from the outside. Owner side: own() stores offers under a mutex and claims the
 * selection, then run() passes requests to on_request(), and on_property_delete() feeds out any
 * INCR transfer begun there. Requestor side: each read converts the selection into a property on
 * its own window, waits for SelectionNotify and collects the data. The two sides share only atoms,
 * which are valid on both connections because they belong to the server.
 */
#include "linux/tests/x11_clipboard_peer_fixture.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

namespace pellux::host::linux_x11::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Pieces of a large single property: ChangeProperty requests stay below any request limit.
constexpr std::size_t kAppendPiece = 4 * 1024 * 1024;

// The window is never mapped; it only serves as selection owner or as a place for properties.
// PropertyChange is selected at creation because read() learns of INCR chunks through those
// events.
xcb_window_t make_window(const X11Connection& connection) {
  xcb_connection_t* c = connection.get();
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c, 0, window, connection.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, events);
  xcb_flush(c);
  return window;
}

// A blocking round trip. The 0 is only_if_exists, so an unknown name is created; XCB_ATOM_NONE
// comes back only when there is no reply.
xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  auto r = reply(c, xcb_intern_atom_reply,
                 xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()));
  return r ? (*r)->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The next event on `c` within `deadline`, or nothing.
XcbPtr<xcb_generic_event_t> next_event(xcb_connection_t* c, Clock::time_point deadline) {
  for (;;) {
    // Looks in libxcb's queue before sleeping: an event read while some reply was awaited is no
    // longer on the socket, so poll() would not wake for it.
    if (xcb_generic_event_t* e = xcb_poll_for_event(c)) return XcbPtr<xcb_generic_event_t>(e);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || xcb_connection_has_error(c)) return nullptr;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    // duration_cast rounds down, so one millisecond is added: with 1.7 ms left, count() is 1 and
    // poll waits up to 2 ms instead of waking just short of the deadline.
    poll(&fd, 1, static_cast<int>(left.count()) + 1);
  }
}

void put_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                  const proto::Bytes& data) {
  std::size_t at = 0;
  // do/while, so that empty data still creates a property with its type and zero length. The first
  // piece replaces whatever was there and the rest append: 9 MiB goes out as 4, 4 and 1 MiB.
  do {
    const std::size_t n = std::min(kAppendPiece, data.size() - at);
    xcb_change_property(c, at == 0 ? XCB_PROP_MODE_REPLACE : XCB_PROP_MODE_APPEND, window, property,
                        type, 8, static_cast<std::uint32_t>(n), data.data() + at);
    at += n;
  } while (at < data.size());
}

}  // namespace

ClipboardPeer::ClipboardPeer(const Xvfb& server)
    : owner_(server.connect()),
      requestor_(server.connect()),
      owner_window_(make_window(owner_)),
      requestor_window_(make_window(requestor_)),
      clipboard_(intern(owner_.get(), "CLIPBOARD")),
      targets_(intern(owner_.get(), "TARGETS")),
      incr_(intern(owner_.get(), "INCR")),
      property_(intern(owner_.get(), "PEER_DATA")) {
  // Started in the body, once all members are initialised, since run() uses the connections, atoms
  // and flags at once.
  thread_ = std::thread([this] { run(); });
}

ClipboardPeer::~ClipboardPeer() {
  stop_ = true;
  // The join has to come before the members are destroyed, because run() still uses owner_. It
  // waits for the current poll of about 20 ms, or for a delayed answer in progress.
  thread_.join();
}

xcb_atom_t ClipboardPeer::atom(std::string_view name) const {
  return intern(requestor_.get(), name);
}

std::string ClipboardPeer::atom_name(xcb_atom_t a) const {
  xcb_connection_t* c = requestor_.get();
  auto r = reply(c, xcb_get_atom_name_reply, xcb_get_atom_name(c, a));
  if (!r) return {};
  // The name in the reply is not null-terminated, so its length must be passed.
  return std::string(xcb_get_atom_name_name(r->get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(r->get())));
}

void ClipboardPeer::own(std::vector<Offer> offers, PeerOwnOptions options) {
  for (Offer& offer : offers) {
    if (offer.type.empty()) offer.type = offer.target;
  }
  {
    // The offers are stored before ownership is claimed, so the first request that follows the
    // claim already finds them.
    const std::lock_guard lock(mutex_);
    offers_ = std::move(offers);
    options_ = options;
  }
  xcb_connection_t* c = owner_.get();
  xcb_set_selection_owner(c, owner_window_, clipboard_, XCB_CURRENT_TIME);
  // Asking for the owner is a round trip that also sends the claim. The ASSERT records a fatal
  // failure but returns only from this method, not from the test that called it.
  auto owner = reply(c, xcb_get_selection_owner_reply, xcb_get_selection_owner(c, clipboard_));
  ASSERT_TRUE(owner && (*owner)->owner == owner_window_) << "the peer did not get CLIPBOARD";
}

void ClipboardPeer::release() {
  xcb_connection_t* c = owner_.get();
  // The focus query after this is only a round trip: once its reply is in, the server has
  // processed the release.
  xcb_set_selection_owner(c, XCB_WINDOW_NONE, clipboard_, XCB_CURRENT_TIME);
  (void)reply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c));
}

void ClipboardPeer::run() {
  xcb_connection_t* c = owner_.get();
  while (!stop_) {
    // Short polls: the test thread also sends requests on this connection, and libxcb may
    // queue our events while it waits for their replies.
    XcbPtr<xcb_generic_event_t> event = next_event(c, Clock::now() + std::chrono::milliseconds(20));
    if (!event) {
      // On a broken connection next_event() returns at once, so without this exit the loop would
      // spin.
      if (xcb_connection_has_error(c)) return;
      continue;
    }
    // The top bit marks events sent with SendEvent and is masked off to leave the plain event
    // code.
    const std::uint8_t code = event->response_type & 0x7f;
    if (code == XCB_SELECTION_REQUEST) {
      on_request(*reinterpret_cast<const xcb_selection_request_event_t*>(event.get()));
    } else if (code == XCB_PROPERTY_NOTIFY) {
      const auto& notify = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
      // Our own property writes are reported here too, as new values; only a deletion means that
      // the requestor has taken a chunk.
      if (notify.state == XCB_PROPERTY_DELETE) on_property_delete(notify);
    }
  }
}

void ClipboardPeer::on_request(const xcb_selection_request_event_t& request) {
  // Counted before the answer check, so requests left unanswered are included.
  ++requests_;
  xcb_connection_t* c = owner_.get();
  std::vector<Offer> offers;
  PeerOwnOptions options;
  {
    // Works on copies, so the mutex is not held through the delay and the round trips below, and
    // own() is not blocked by them.
    const std::lock_guard lock(mutex_);
    offers = offers_;
    options = options_;
  }
  if (!options.answer) return;
  std::this_thread::sleep_for(options.delay);
  xcb_atom_t answered = XCB_ATOM_NONE;
  if (request.target == targets_) {
    std::vector<xcb_atom_t> list{targets_};
    for (const Offer& offer : offers) list.push_back(intern(c, offer.target));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                        XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(list.size()), list.data());
    answered = request.property;
  } else {
    for (const Offer& offer : offers) {
      if (intern(c, offer.target) != request.target) continue;
      const xcb_atom_t type = intern(c, offer.type);
      // Data of exactly incr_chunk bytes still goes out whole: with 1000, 1000 bytes are one
      // property and 1001 start an INCR transfer.
      if (options.incr_chunk > 0 && offer.data.size() > options.incr_chunk) {
        const std::uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
        // Selects property events on the requestor's window for this connection; event masks are
        // per client, so the requestor's own selection stays as it was. This must precede the
        // notify, or the first deletion could be missed.
        xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, events);
        const std::uint32_t size = options.incr_announced != 0
                                       ? options.incr_announced
                                       : static_cast<std::uint32_t>(offer.data.size());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, incr_,
                            32, 1, &size);
        // When stalling, no entry is made, so on_property_delete() ignores the requestor's
        // deletion and no chunk follows.
        if (!options.incr_stall) {
          outgoing_[{request.requestor, request.property}] = {offer.type, offer.data, 0};
        }
      } else {
        put_property(c, request.requestor, request.property, type, offer.data);
      }
      answered = request.property;
      break;
    }
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  // Still None if no offer matched, which tells the requestor it was refused. Any data was written
  // above, before this notify announces it.
  notify.property = answered;
  // SendEvent takes a full 32 bytes while the notify struct is shorter, so it is copied into a
  // zeroed buffer.
  char event[32] = {};
  std::memcpy(event, &notify, sizeof notify);
  xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, event);
  xcb_flush(c);
}

void ClipboardPeer::on_property_delete(const xcb_property_notify_event_t& event) {
  const auto it = outgoing_.find({event.window, event.atom});
  // Deletions outside a running transfer end here, including that of the final empty chunk, whose
  // entry is already gone.
  if (it == outgoing_.end()) return;
  xcb_connection_t* c = owner_.get();
  std::size_t chunk = 0;
  {
    const std::lock_guard lock(mutex_);
    chunk = options_.incr_chunk;
  }
  Outgoing& out = it->second;
  // With a chunk of 1000 and 2500 bytes of data, successive deletions send 1000, 1000, 500 and
  // then 0 bytes. The empty property is INCR's end marker, and only after writing it is the entry
  // dropped.
  const std::size_t n = std::min(chunk, out.data.size() - out.sent);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, event.window, event.atom, intern(c, out.type), 8,
                      static_cast<std::uint32_t>(n), out.data.data() + out.sent);
  out.sent += n;
  if (n == 0) outgoing_.erase(it);
  xcb_flush(c);
}

std::optional<PeerTransfer> ClipboardPeer::read(std::string_view target) {
  xcb_connection_t* c = requestor_.get();
  const xcb_window_t w = requestor_window_;
  // Clears anything an earlier read left behind, so that what is found later belongs to this
  // conversion.
  xcb_delete_property(c, w, property_);
  xcb_convert_selection(c, w, clipboard_, atom(target), property_, XCB_CURRENT_TIME);
  xcb_flush(c);
  // One deadline covers the whole read, including all INCR chunks; it is not renewed per chunk.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    XcbPtr<xcb_generic_event_t> event = next_event(c, deadline);
    if (!event) return std::nullopt;
    if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
    const auto& notify = *reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
    if (notify.property == XCB_ATOM_NONE) return std::nullopt;
    break;
  }
  // Reads the whole property and deletes it in the same request. During INCR that deletion is what
  // asks the owner for the next chunk.
  const auto take = [&]() -> std::optional<PeerTransfer> {
    auto r = reply(c, xcb_get_property_reply,
                   xcb_get_property(c, 1, w, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x7fffffff));
    if (!r) return std::nullopt;
    const auto* v = static_cast<const std::uint8_t*>(xcb_get_property_value(r->get()));
    return PeerTransfer{atom_name((*r)->type),
                        proto::Bytes(v, v + xcb_get_property_value_length(r->get()))};
  };
  // Zero length and no delete: this fetches only the type, leaving a plain property intact for
  // take().
  auto probe = reply(c, xcb_get_property_reply,
                     xcb_get_property(c, 0, w, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
  if (!probe) return std::nullopt;
  if ((*probe)->type != incr_) return take();
  // Deleting the INCR announcement tells the owner to start sending.
  xcb_delete_property(c, w, property_);
  xcb_flush(c);
  PeerTransfer all;
  for (;;) {
    XcbPtr<xcb_generic_event_t> event = next_event(c, deadline);
    if (!event) return std::nullopt;
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
    const auto& notify = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    // Our own deletions raise events here as well, so only new values count. The announcement's
    // new-value event came before the SelectionNotify and was dropped by the first loop.
    if (notify.atom != property_ || notify.state != XCB_PROPERTY_NEW_VALUE) continue;
    auto chunk = take();
    if (!chunk) return std::nullopt;
    xcb_flush(c);
    // The empty chunk ends the transfer, and take() has already deleted it.
    if (chunk->data.empty()) return all;
    all.type = chunk->type;
    proto::append(all.data, chunk->data);
  }
}

std::vector<std::optional<PeerTransfer>> ClipboardPeer::read_multiple(
    const std::vector<std::string>& targets) {
  xcb_connection_t* c = requestor_.get();
  const xcb_window_t w = requestor_window_;
  std::vector<xcb_atom_t> pairs;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    pairs.push_back(atom(targets[i]));
    // Each target gets its own property, numbered by position, so parts cannot overwrite each
    // other even if a target is listed twice.
    pairs.push_back(atom("PEER_PART_" + std::to_string(i)));
  }
  const xcb_atom_t multiple = atom("MULTIPLE");
  const xcb_atom_t pairs_property = atom("PEER_PAIRS");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, pairs_property, atom("ATOM_PAIR"), 32,
                      static_cast<std::uint32_t>(pairs.size()), pairs.data());
  xcb_convert_selection(c, w, clipboard_, multiple, pairs_property, XCB_CURRENT_TIME);
  xcb_flush(c);
  std::vector<std::optional<PeerTransfer>> parts(targets.size());
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    XcbPtr<xcb_generic_event_t> event = next_event(c, deadline);
    if (!event) return parts;
    if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
    if (reinterpret_cast<const xcb_selection_notify_event_t*>(event.get())->property ==
        XCB_ATOM_NONE) {
      return parts;
    }
    break;
  }
  // The owner marks a refused pair by setting its property to None in this list, so the list is
  // read back. The length limit counts 4-byte units: 1024 atoms, or 512 pairs.
  auto answered =
      reply(c, xcb_get_property_reply,
            xcb_get_property(c, 1, w, pairs_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024));
  if (!answered) return parts;
  const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(answered->get()));
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(answered->get())) / 4;
  // Guards against a list shorter than the one sent: with count 4, only indexes 0 and 1 are read
  // and later parts stay empty.
  for (std::size_t i = 0; i < targets.size() && 2 * i + 1 < count; ++i) {
    if (values[2 * i + 1] == XCB_ATOM_NONE) continue;
    auto r = reply(
        c, xcb_get_property_reply,
        xcb_get_property(c, 1, w, values[2 * i + 1], XCB_GET_PROPERTY_TYPE_ANY, 0, 0x7fffffff));
    if (!r) continue;
    const auto* v = static_cast<const std::uint8_t*>(xcb_get_property_value(r->get()));
    parts[i] = PeerTransfer{atom_name((*r)->type),
                            proto::Bytes(v, v + xcb_get_property_value_length(r->get()))};
  }
  return parts;
}

void ClipboardPeer::request_and_stall(std::string_view target) {
  xcb_connection_t* c = requestor_.get();
  // Uses a property of its own, apart from the one read() uses. As it is never deleted, an INCR
  // transfer stays at its announcement.
  xcb_convert_selection(c, requestor_window_, clipboard_, atom(target), atom("PEER_STALLED"),
                        XCB_CURRENT_TIME);
  xcb_flush(c);
}

std::vector<std::string> ClipboardPeer::read_targets() {
  std::vector<std::string> names;
  auto transfer = read("TARGETS");
  if (!transfer) return names;
  // Format 32 data arrives as 4 bytes per atom, and an incomplete tail is ignored: 10 bytes give
  // two names. memcpy avoids assuming the byte buffer is aligned for xcb_atom_t.
  for (std::size_t i = 0; i + 4 <= transfer->data.size(); i += 4) {
    xcb_atom_t a = 0;
    std::memcpy(&a, transfer->data.data() + i, 4);
    names.push_back(atom_name(a));
  }
  return names;
}

std::unique_ptr<X11Clipboard> open_clipboard(const Xvfb& server, X11ClipboardOptions options) {
  // Overrides any display the caller set, so the clipboard connects to the test's server.
  options.display = server.display();
  auto clipboard = X11Clipboard::open(options);
  if (!clipboard) {
    ADD_FAILURE() << clipboard.error();
    std::abort();
  }
  return std::move(*clipboard);
}

}  // namespace pellux::host::linux_x11::testing
