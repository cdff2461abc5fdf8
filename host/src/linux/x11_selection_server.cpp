#include "linux/x11_selection_server.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pellux::host::linux_x11 {
namespace {

// Chunks of an incremental transfer: large enough that a 16 MiB image takes few round
// trips, small enough to stay far below any server's request limit.
constexpr std::size_t kIncrChunk = 256 * 1024;

void change_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                     std::uint8_t format, std::size_t count, const void* data) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, format,
                      static_cast<std::uint32_t>(count), data);
}

}  // namespace

SelectionServer::SelectionServer(xcb_connection_t* c, xcb_window_t owner,
                                 const SelectionAtoms& atoms, std::size_t incr_threshold,
                                 std::chrono::milliseconds stall_limit)
    : c_(c),
      owner_(owner),
      atoms_(atoms),
      incr_threshold_(incr_threshold),
      chunk_size_(std::max<std::size_t>(1, std::min(incr_threshold, kIncrChunk))),
      stall_limit_(stall_limit) {}

void SelectionServer::offer(std::shared_ptr<const ServedContent> content, xcb_timestamp_t since) {
  content_ = std::move(content);
  since_ = since;
}

void SelectionServer::on_request(const xcb_selection_request_event_t& request) {
  // Obsolete requestors send no property; ICCCM 2.2 says to use the target's name then.
  const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
  const bool current = request.time == XCB_CURRENT_TIME || request.time >= since_;
  bool answered = false;
  if (request.selection == atoms_.clipboard && request.owner == owner_ && content_ && current) {
    answered = request.target == atoms_.multiple && request.property != XCB_ATOM_NONE
                   ? answer_multiple(request.requestor, property)
                   : answer(request.requestor, request.target, property, true);
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = answered ? property : xcb_atom_t{XCB_ATOM_NONE};
  // SendEvent takes the full 32 bytes of an event.
  char event[32] = {};
  std::memcpy(event, &notify, sizeof notify);
  xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, event);
  xcb_flush(c_);
}

bool SelectionServer::answer(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property,
                             bool allow_incr) {
  if (target == atoms_.targets) {
    std::vector<xcb_atom_t> list{atoms_.targets, atoms_.timestamp, atoms_.multiple};
    for (const ServedTarget& served : *content_) list.push_back(served.target);
    change_property(c_, requestor, property, XCB_ATOM_ATOM, 32, list.size(), list.data());
    return true;
  }
  if (target == atoms_.timestamp) {
    change_property(c_, requestor, property, XCB_ATOM_INTEGER, 32, 1, &since_);
    return true;
  }
  const auto served = std::find_if(content_->begin(), content_->end(),
                                   [&](const ServedTarget& t) { return t.target == target; });
  if (served == content_->end()) return false;
  if (served->data->size() > incr_threshold_) {
    if (!allow_incr) return false;
    start_incr(requestor, property, *served);
    return true;
  }
  change_property(c_, requestor, property, served->type, 8, served->data->size(),
                  served->data->data());
  return true;
}

// MULTIPLE (ICCCM 2.6.2): the requestor's property holds pairs of target and property; a
// pair that cannot be converted gets its property replaced by None.
bool SelectionServer::answer_multiple(xcb_window_t requestor, xcb_atom_t property) {
  auto pairs =
      reply(c_, xcb_get_property_reply,
            xcb_get_property(c_, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024));
  if (!pairs || (*pairs)->format != 32) return false;
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(pairs->get())) / 4;
  const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(pairs->get()));
  std::vector<xcb_atom_t> result(values, values + (count & ~std::size_t{1}));
  for (std::size_t i = 0; i + 1 < result.size(); i += 2) {
    if (result[i + 1] == XCB_ATOM_NONE || !answer(requestor, result[i], result[i + 1], false)) {
      result[i + 1] = XCB_ATOM_NONE;
    }
  }
  change_property(c_, requestor, property, atoms_.atom_pair, 32, result.size(), result.data());
  return true;
}

void SelectionServer::start_incr(xcb_window_t requestor, xcb_atom_t property,
                                 const ServedTarget& served) {
  // Our own interest in the requestor's property changes; the requestor's own event mask on
  // its window is its own and stays as it is.
  // A requestor that asks again into the same property starts over.
  std::erase_if(outgoing_, [&](const Outgoing& o) {
    return o.requestor == requestor && o.property == property;
  });
  const std::uint32_t events[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_change_window_attributes(c_, requestor, XCB_CW_EVENT_MASK, events);
  const auto size = static_cast<std::uint32_t>(served.data->size());
  change_property(c_, requestor, property, atoms_.incr, 32, 1, &size);
  outgoing_.push_back(
      {requestor, property, served.type, served.data, 0, Clock::now() + stall_limit_});
}

void SelectionServer::on_property_notify(const xcb_property_notify_event_t& event) {
  if (event.state != XCB_PROPERTY_DELETE) return;
  const auto it = std::find_if(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& o) {
    return o.requestor == event.window && o.property == event.atom;
  });
  if (it == outgoing_.end()) return;
  // The requestor took the last property: write the next chunk, or the empty one that ends
  // the transfer (after which nothing more is expected from the requestor).
  const std::size_t n = std::min(chunk_size_, it->data->size() - it->sent);
  change_property(c_, it->requestor, it->property, it->type, 8, n, it->data->data() + it->sent);
  it->sent += n;
  it->deadline = Clock::now() + stall_limit_;
  if (n == 0) end_transfer(static_cast<std::size_t>(it - outgoing_.begin()));
  xcb_flush(c_);
}

void SelectionServer::end_transfer(std::size_t index) {
  const xcb_window_t requestor = outgoing_[index].requestor;
  outgoing_.erase(outgoing_.begin() + static_cast<std::ptrdiff_t>(index));
  const bool more = std::any_of(outgoing_.begin(), outgoing_.end(),
                                [&](const Outgoing& o) { return o.requestor == requestor; });
  if (!more) {
    const std::uint32_t none[] = {XCB_EVENT_MASK_NO_EVENT};
    xcb_change_window_attributes(c_, requestor, XCB_CW_EVENT_MASK, none);
  }
}

void SelectionServer::expire(Clock::time_point now) {
  for (std::size_t i = outgoing_.size(); i-- > 0;) {
    if (outgoing_[i].deadline <= now) end_transfer(i);
  }
  xcb_flush(c_);
}

std::optional<SelectionServer::Clock::time_point> SelectionServer::next_deadline() const {
  std::optional<Clock::time_point> next;
  for (const Outgoing& o : outgoing_) {
    if (!next || o.deadline < *next) next = o.deadline;
  }
  return next;
}

}  // namespace pellux::host::linux_x11
