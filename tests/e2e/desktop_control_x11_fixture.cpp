#include "desktop_control_x11_fixture.h"

#include <xcb/render.h>

#include <cstdlib>
#include <utility>

namespace pellux::e2e {

namespace {

void round_trip(xcb_connection_t* c) {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace

std::expected<std::unique_ptr<InputRecorder>, std::string> InputRecorder::open(
    const std::string& display) {
  xcb_connection_t* events = xcb_connect(display.c_str(), nullptr);
  xcb_connection_t* control = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(events) != 0 || xcb_connection_has_error(control) != 0) {
    xcb_disconnect(events);
    xcb_disconnect(control);
    return std::unexpected("cannot connect to X display " + display);
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(events)).data;
  const xcb_window_t window = xcb_generate_id(events);
  const std::uint32_t values[] = {
      1,  // override-redirect: no window manager places it
      XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
          XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION};
  xcb_create_window(events, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
                    screen->width_in_pixels, screen->height_in_pixels, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  // No autorepeat on this private server: a key held while the test looks would otherwise
  // arrive as a train of presses and releases.
  const std::uint32_t repeat[] = {XCB_AUTO_REPEAT_MODE_OFF};
  xcb_change_keyboard_control(events, XCB_KB_AUTO_REPEAT_MODE, repeat);
  xcb_map_window(events, window);
  xcb_set_input_focus(events, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  round_trip(events);
  std::unique_ptr<InputRecorder> recorder(
      new InputRecorder(events, control, window, screen->root));
  return recorder;
}

InputRecorder::InputRecorder(xcb_connection_t* events, xcb_connection_t* control,
                             xcb_window_t window, xcb_window_t root)
    : events_(events), control_(control), window_(window), root_(root) {
  read_mapping();
  thread_ = std::thread([this] { run(); });
}

InputRecorder::~InputRecorder() {
  // The thread waits in xcb_wait_for_event; an event sent to the window wakes it.
  stop_ = true;
  xcb_client_message_event_t wake{};
  wake.response_type = XCB_CLIENT_MESSAGE;
  wake.format = 32;
  wake.window = window_;
  wake.type = XCB_ATOM_NOTICE;
  xcb_send_event(control_, 0, window_, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&wake));
  xcb_flush(control_);
  thread_.join();
  xcb_disconnect(control_);
  xcb_disconnect(events_);
}

void InputRecorder::read_mapping() {
  const xcb_setup_t* setup = xcb_get_setup(events_);
  xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
      events_,
      xcb_get_keyboard_mapping(
          events_, setup->min_keycode,
          static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
      nullptr);
  if (r == nullptr) return;
  const xcb_keysym_t* k = xcb_get_keyboard_mapping_keysyms(r);
  mapping_.assign(k, k + xcb_get_keyboard_mapping_keysyms_length(r));
  min_keycode_ = setup->min_keycode;
  per_keycode_ = r->keysyms_per_keycode;
  std::free(r);
}

std::uint32_t InputRecorder::keysym_of(std::uint8_t keycode, bool shift) const {
  if (per_keycode_ == 0 || keycode < min_keycode_) return 0;
  const std::size_t at = static_cast<std::size_t>(keycode - min_keycode_) * per_keycode_;
  if (at + 1 >= mapping_.size()) return 0;
  const std::uint32_t shifted = mapping_[at + 1];
  return shift && shifted != 0 ? shifted : mapping_[at];
}

void InputRecorder::run() {
  while (xcb_generic_event_t* e = xcb_wait_for_event(events_)) {
    const std::uint8_t type = e->response_type & 0x7F;
    if (type == XCB_MAPPING_NOTIFY) {
      read_mapping();
    } else if (type >= XCB_KEY_PRESS && type <= XCB_MOTION_NOTIFY) {
      // Key, button and motion events share this layout.
      const auto* k = reinterpret_cast<const xcb_key_press_event_t*>(e);
      SeenEvent seen{type, k->detail, 0, k->root_x, k->root_y};
      if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        seen.keysym = keysym_of(k->detail, (k->state & XCB_MOD_MASK_SHIFT) != 0);
      }
      std::lock_guard lock(mutex_);
      seen_.push_back(seen);
    }
    std::free(e);
    if (stop_) break;
  }
}

std::vector<SeenEvent> InputRecorder::events() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void InputRecorder::clear() {
  std::lock_guard lock(mutex_);
  seen_.clear();
}

std::pair<int, int> InputRecorder::pointer() {
  xcb_query_pointer_reply_t* r =
      xcb_query_pointer_reply(control_, xcb_query_pointer(control_, root_), nullptr);
  if (r == nullptr) return {-1, -1};
  const std::pair<int, int> at{r->root_x, r->root_y};
  std::free(r);
  return at;
}

std::uint16_t InputRecorder::pointer_mask() {
  xcb_query_pointer_reply_t* r =
      xcb_query_pointer_reply(control_, xcb_query_pointer(control_, root_), nullptr);
  if (r == nullptr) return 0;
  const std::uint16_t mask = r->mask;
  std::free(r);
  return mask;
}

void InputRecorder::warp(std::int16_t x, std::int16_t y) {
  xcb_warp_pointer(control_, XCB_NONE, root_, 0, 0, 0, 0, x, y);
  round_trip(control_);
}

void InputRecorder::set_cursor(std::uint16_t width, std::uint16_t height, std::uint16_t hot_x,
                               std::uint16_t hot_y) {
  // A solid block: source and mask both all ones, drawn black on white by the server.
  const xcb_pixmap_t bits = xcb_generate_id(control_);
  xcb_create_pixmap(control_, 1, bits, root_, width, height);
  const xcb_gcontext_t gc = xcb_generate_id(control_);
  const std::uint32_t one[] = {1};
  xcb_create_gc(control_, gc, bits, XCB_GC_FOREGROUND, one);
  const xcb_rectangle_t all{0, 0, width, height};
  xcb_poly_fill_rectangle(control_, bits, gc, 1, &all);
  const xcb_cursor_t cursor = xcb_generate_id(control_);
  xcb_create_cursor(control_, cursor, bits, bits, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, hot_x, hot_y);
  const std::uint32_t value[] = {cursor};
  xcb_change_window_attributes(control_, window_, XCB_CW_CURSOR, value);
  // The window keeps the cursor; the pixmap and our handle can go.
  xcb_free_cursor(control_, cursor);
  xcb_free_gc(control_, gc);
  xcb_free_pixmap(control_, bits);
  round_trip(control_);
}

std::expected<void, std::string> InputRecorder::set_argb_cursor(
    std::uint16_t width, std::uint16_t height,
    const std::vector<std::uint32_t>& premultiplied_argb, std::uint16_t hot_x,
    std::uint16_t hot_y) {
  if (premultiplied_argb.size() != std::size_t{width} * height) {
    return std::unexpected(std::string("the pixels do not fill the cursor"));
  }
  // RENDER's standard ARGB32 format: 8 bits each, alpha on top.
  xcb_render_query_pict_formats_reply_t* formats = xcb_render_query_pict_formats_reply(
      control_, xcb_render_query_pict_formats(control_), nullptr);
  if (formats == nullptr) return std::unexpected(std::string("the server has no RENDER"));
  xcb_render_pictformat_t argb32 = 0;
  for (auto it = xcb_render_query_pict_formats_formats_iterator(formats); it.rem > 0;
       xcb_render_pictforminfo_next(&it)) {
    const xcb_render_directformat_t& d = it.data->direct;
    if (it.data->type == XCB_RENDER_PICT_TYPE_DIRECT && it.data->depth == 32 &&
        d.alpha_shift == 24 && d.red_shift == 16 && d.green_shift == 8 && d.blue_shift == 0 &&
        d.alpha_mask == 0xFF && d.red_mask == 0xFF && d.green_mask == 0xFF && d.blue_mask == 0xFF) {
      argb32 = it.data->id;
    }
  }
  std::free(formats);
  if (argb32 == 0) return std::unexpected(std::string("the server has no ARGB32 format"));

  const xcb_pixmap_t pixmap = xcb_generate_id(control_);
  xcb_create_pixmap(control_, 32, pixmap, root_, width, height);
  const xcb_gcontext_t gc = xcb_generate_id(control_);
  xcb_create_gc(control_, gc, pixmap, 0, nullptr);
  xcb_put_image(control_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, height, 0, 0, 0, 32,
                static_cast<std::uint32_t>(premultiplied_argb.size() * 4),
                reinterpret_cast<const std::uint8_t*>(premultiplied_argb.data()));
  const xcb_render_picture_t picture = xcb_generate_id(control_);
  xcb_render_create_picture(control_, picture, pixmap, argb32, 0, nullptr);
  const xcb_cursor_t cursor = xcb_generate_id(control_);
  xcb_render_create_cursor(control_, cursor, picture, hot_x, hot_y);
  const std::uint32_t value[] = {cursor};
  xcb_change_window_attributes(control_, window_, XCB_CW_CURSOR, value);
  xcb_free_cursor(control_, cursor);
  xcb_render_free_picture(control_, picture);
  xcb_free_gc(control_, gc);
  xcb_free_pixmap(control_, pixmap);
  round_trip(control_);
  return {};
}

std::vector<std::uint32_t> typed_keysyms(const std::vector<SeenEvent>& events) {
  std::vector<std::uint32_t> out;
  for (const SeenEvent& e : events) {
    if (e.type == XCB_KEY_PRESS) out.push_back(e.keysym);
  }
  return out;
}

std::size_t count_of(const std::vector<SeenEvent>& events, std::uint8_t type,
                     std::uint8_t detail) {
  std::size_t n = 0;
  for (const SeenEvent& e : events) n += e.type == type && (detail == 0 || e.detail == detail);
  return n;
}

std::vector<std::uint32_t> keysyms_of(std::u32string_view text) {
  std::vector<std::uint32_t> out;
  for (const char32_t c : text) out.push_back(c <= 0xFF ? c : 0x01000000u + c);
  return out;
}

}  // namespace pellux::e2e
