#include "desktop_control_clipboard_fixture.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "child_process.h"

namespace pellux::e2e {

namespace {

using namespace std::chrono_literals;

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
  if (r == nullptr) return XCB_NONE;
  const xcb_atom_t atom = r->atom;
  std::free(r);
  return atom;
}

std::optional<xcb_window_t> owner_of_clipboard(xcb_connection_t* c) {
  const xcb_atom_t clipboard = intern(c, "CLIPBOARD");
  xcb_get_selection_owner_reply_t* r =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
  if (r == nullptr) return std::nullopt;
  const xcb_window_t owner = r->owner;
  std::free(r);
  return owner;
}

std::vector<std::string> display_env(const std::string& display) {
  return environment_with({{"DISPLAY", display}, {"XAUTHORITY", std::nullopt}});
}

}  // namespace

std::expected<std::unique_ptr<ClipboardOwner>, std::string> ClipboardOwner::start(
    const std::string& display, std::map<std::string, std::string> contents) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return std::unexpected("cannot connect to X display " + display);
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  // Property notifies give the server time stamp the ownership needs (ICCCM: never
  // CurrentTime for SetSelectionOwner); the destroy notify ends the thread.
  const std::uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, mask);
  std::map<xcb_atom_t, std::string> by_atom;
  for (auto& [name, bytes] : contents) by_atom[intern(c, name)] = std::move(bytes);
  const xcb_atom_t targets = intern(c, "TARGETS");

  xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                      nullptr);
  xcb_flush(c);
  xcb_timestamp_t time = XCB_CURRENT_TIME;
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    const bool property = (e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY;
    if (property) time = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
    std::free(e);
    if (property) break;
  }
  xcb_set_selection_owner(c, window, intern(c, "CLIPBOARD"), time);
  if (owner_of_clipboard(c) != window) {
    xcb_disconnect(c);
    return std::unexpected(std::string("the server did not make the test's window the owner"));
  }
  return std::unique_ptr<ClipboardOwner>(
      new ClipboardOwner(c, window, std::move(by_atom), targets));
}

ClipboardOwner::ClipboardOwner(xcb_connection_t* connection, xcb_window_t window,
                               std::map<xcb_atom_t, std::string> contents, xcb_atom_t targets)
    : connection_(connection),
      window_(window),
      contents_(std::move(contents)),
      targets_(targets),
      thread_([this] { run(); }) {}

ClipboardOwner::~ClipboardOwner() {
  // Destroying the window ends the ownership and sends the thread a last event.
  stop_ = true;
  xcb_destroy_window(connection_, window_);
  xcb_flush(connection_);
  thread_.join();
  xcb_disconnect(connection_);
}

void ClipboardOwner::run() {
  while (xcb_generic_event_t* e = xcb_wait_for_event(connection_)) {
    if ((e->response_type & 0x7F) == XCB_SELECTION_REQUEST) {
      const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(e);
      xcb_atom_t property = request->property != XCB_NONE ? request->property : request->target;
      if (request->target == targets_) {
        std::vector<xcb_atom_t> names{targets_};
        for (const auto& entry : contents_) names.push_back(entry.first);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request->requestor, property,
                            XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(names.size()),
                            names.data());
      } else if (const auto found = contents_.find(request->target); found != contents_.end()) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request->requestor, property,
                            request->target, 8, static_cast<std::uint32_t>(found->second.size()),
                            found->second.data());
      } else {
        property = XCB_NONE;  // refused
      }
      xcb_selection_notify_event_t notify{};
      notify.response_type = XCB_SELECTION_NOTIFY;
      notify.time = request->time;
      notify.requestor = request->requestor;
      notify.selection = request->selection;
      notify.target = request->target;
      notify.property = property;
      xcb_send_event(connection_, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char*>(&notify));
      xcb_flush(connection_);
    }
    const bool destroyed = (e->response_type & 0x7F) == XCB_DESTROY_NOTIFY;
    std::free(e);
    if (stop_ && destroyed) break;
  }
}

std::optional<bool> clipboard_owned(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  std::optional<bool> owned;
  if (xcb_connection_has_error(c) == 0) {
    if (const auto owner = owner_of_clipboard(c)) owned = *owner != XCB_NONE;
  }
  xcb_disconnect(c);
  return owned;
}

std::expected<BackgroundProcess, std::string> xclip_copy(const std::string& display,
                                                         const std::string& target,
                                                         const std::filesystem::path& file,
                                                         const std::filesystem::path& log,
                                                         bool replace_owner) {
  const auto xclip = find_program("xclip");
  if (!xclip) return std::unexpected(std::string(kNoXclip));
  // Another owner first would make the wait below pass at once. One that just ended may
  // still be the owner until the server has seen its connection close.
  if (!replace_owner && !wait_until([&] { return clipboard_owned(display) == false; }, 5s)) {
    return std::unexpected(std::string("CLIPBOARD already has an owner before xclip copies"));
  }
  ProcessLaunch launch;
  launch.program = *xclip;
  launch.args = {"-selection", "clipboard", "-t", target, "-quiet", file.string()};
  launch.env = display_env(display);
  launch.output = log;
  auto process = BackgroundProcess::start(launch);
  if (!process) return process;
  const std::string bytes = read_text_file(file);
  const auto serves = [&] {
    if (!replace_owner) return clipboard_owned(display) == true;
    return xclip_paste(display, target).value_or("") == bytes;
  };
  if (!wait_until([&] { return serves() || !process->running(); }, 10s) || !process->running()) {
    return std::unexpected("xclip did not take the clipboard:\n" + read_text_file(log));
  }
  return process;
}

std::expected<std::string, std::string> xclip_paste(const std::string& display,
                                                    const std::string& target) {
  const auto xclip = find_program("xclip");
  if (!xclip) return std::unexpected(std::string(kNoXclip));
  const ChildResult r = run_child(xclip->string(), {"-selection", "clipboard", "-t", target, "-o"},
                                  display_env(display), std::chrono::seconds(10));
  if (r.exit_code != 0) return std::unexpected("xclip -o failed: " + r.err);
  return r.out;
}

}  // namespace pellux::e2e
