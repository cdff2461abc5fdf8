/*
 * Reads and drives an X display from the outside, as a separate client of the server. Each query
 * opens its own xcb connection, asks, and closes it again, so calls share no state and a returned
 * window is only a snapshot of that moment. Title lookup walks the window tree from the root, and
 * the two waiting functions repeat that walk until a title appears or disappears. Pixels are read
 * from the root window, while keys and clicks go through an xdotool child process.
 */
#include "desktop_ui_x11_fixture.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "child_process.h"
#include "desktop_process_fixture.h"

namespace pellux::e2e {

namespace {

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// xcb hands out replies as malloc memory that the caller must release with free, hence this
// deleter.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// A failed request gives a null reply, which passes through here unharmed, so each caller tests
// the result before reading it.
template <typename Reply>
ReplyPtr<Reply> owned(Reply* reply) {
  return ReplyPtr<Reply>(reply, &std::free);
}

Connection connect(const std::string& display) {
  Connection c(xcb_connect(display.c_str(), nullptr));
  // xcb_connect returns an object even when it fails, and that object must still be disconnected;
  // the owner made above does so on this early return.
  if (xcb_connection_has_error(c.get()) != 0) return nullptr;
  return c;
}

xcb_window_t root_of(xcb_connection_t* c) {
  return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  // The 0 asks the server to create the atom if it does not exist yet, so XCB_ATOM_NONE comes back
  // only when the request itself fails.
  auto reply = owned(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::optional<std::string> text_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
  // The length 1024 counts 32-bit units, so up to 4096 bytes are read. A property that is not set
  // has type XCB_ATOM_NONE and gives nullopt, while one that is set but empty gives an empty
  // string.
  auto reply = owned(xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

// Borrows the connection and the title, so both must outlive the walk.
struct Search {
  xcb_connection_t* c;
  xcb_window_t root;
  xcb_atom_t net_wm_name;
  std::string_view title;
  std::vector<ScreenWindow> found;
};

// Depth first, parents before their children. A window can vanish between two requests; its reply
// is then null and it is skipped.
void search(Search& s, xcb_window_t parent) {
  auto tree = owned(xcb_query_tree_reply(s.c, xcb_query_tree(s.c, parent), nullptr));
  if (!tree) return;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) {
    const xcb_window_t w = children[i];
    auto attributes = owned(
        xcb_get_window_attributes_reply(s.c, xcb_get_window_attributes(s.c, w), nullptr));
    // Viewable means that the window and all its ancestors are mapped, so nothing below a window
    // skipped here could be on screen either.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    auto name = text_property(s.c, w, s.net_wm_name);
    // Falls back to the older WM_NAME only when _NET_WM_NAME is missing, not when it is empty.
    if (!name) name = text_property(s.c, w, XCB_ATOM_WM_NAME);
    if (name && *name == s.title) {
      auto geometry = owned(xcb_get_geometry_reply(s.c, xcb_get_geometry(s.c, w), nullptr));
      // Geometry gives a position relative to the parent; translating the window's own 0,0 to the
      // root gives screen coordinates that clicks and pixel reads can use.
      auto at = owned(xcb_translate_coordinates_reply(
          s.c, xcb_translate_coordinates(s.c, w, s.root, 0, 0), nullptr));
      if (geometry && at) {
        s.found.push_back({w, at->dst_x, at->dst_y, geometry->width, geometry->height});
      }
    }
    // Goes on below a match too, so a nested window with the same title is reported as well.
    search(s, w);
  }
}

}  // namespace

std::vector<ScreenWindow> windows_titled(const std::string& display, std::string_view title) {
  Connection c = connect(display);
  if (!c) return {};
  Search s{c.get(), root_of(c.get()), atom(c.get(), "_NET_WM_NAME"), title, {}};
  search(s, s.root);
  return s.found;
}

std::optional<ScreenWindow> wait_for_window(const std::string& display, std::string_view title,
                                            std::chrono::milliseconds limit) {
  std::optional<ScreenWindow> window;
  wait_until(
      [&] {
        const auto found = windows_titled(display, title);
        // With several matches, the first in tree order is taken; when the limit passes without
        // one, the result stays nullopt.
        if (!found.empty()) window = found.front();
        // A window is looked at again after 50 ms rather than 10: each look walks the tree.
        if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(40));
        return window.has_value();
      },
      limit);
  return window;
}

bool wait_until_gone(const std::string& display, std::string_view title,
                     std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        const bool gone = windows_titled(display, title).empty();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(40));
        return gone;
      },
      limit);
}

ScreenSize screen_size(const std::string& display) {
  Connection c = connect(display);
  if (!c) return {};
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
  return {screen->width_in_pixels, screen->height_in_pixels};
}

std::vector<std::uint8_t> screen_pixels(const std::string& display, int x, int y, int width,
                                        int height) {
  Connection c = connect(display);
  if (!c) return {};
  // Reading from the root captures what is visible, including whatever overlaps the area. The
  // server refuses a rectangle that reaches beyond the root, which gives an empty result.
  auto image = owned(xcb_get_image_reply(
      c.get(),
      xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, root_of(c.get()),
                    static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                    static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                    ~0u),
      nullptr));
  if (!image) return {};
  const std::uint8_t* data = xcb_get_image_data(image.get());
  return {data, data + xcb_get_image_data_length(image.get())};
}

// One call can chain several xdotool commands, such as a move and a click. A missing program and a
// non-zero exit both return false.
bool xdotool(const std::string& display, const std::vector<std::string>& args) {
  const auto program = find_program("xdotool");
  if (!program) return false;
  const ChildResult r = run_child(program->string(), args,
                                  environment_with({{"DISPLAY", display}, {"XAUTHORITY", std::nullopt}}),
                                  std::chrono::seconds(10));
  return r.exit_code == 0;
}

}  // namespace pellux::e2e
