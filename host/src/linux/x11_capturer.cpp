#include "linux/x11_capturer.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "linux/x11_randr.h"
#include "log/log.h"
#include "platform/display_list.h"

namespace pellux::host::linux_x11 {
namespace {

using Clock = std::chrono::steady_clock;

CaptureError lost(const X11Connection& connection) {
  return {CaptureFault::connection_lost,
          fmt::format("X display {}: the connection was lost", connection.display_name())};
}

// A System V segment attached by the server (MIT-SHM). It is marked for removal as soon as
// the server has attached it, so the kernel frees it when both sides are gone, even after
// a crash; the server's side goes with the connection.
class ShmSegment {
 public:
  static std::expected<ShmSegment, std::string> attach(const X11Connection& connection,
                                                       std::size_t bytes) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return std::unexpected(fmt::format("shmget: {}", std::strerror(errno)));
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      const int error = errno;
      shmctl(id, IPC_RMID, nullptr);
      return std::unexpected(fmt::format("shmat: {}", std::strerror(error)));
    }
    ShmSegment segment(address, xcb_generate_id(connection.get()));
    // read_only 0: the server writes the images into the segment.
    auto attached =
        check(connection.get(), xcb_shm_attach_checked(connection.get(), segment.seg_, id, 0));
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) return std::unexpected(fmt::format("ShmAttach: {}", describe(attached.error())));
    return segment;
  }

  ShmSegment(ShmSegment&& other) noexcept
      : address_(std::exchange(other.address_, nullptr)), seg_(other.seg_) {}
  ShmSegment& operator=(ShmSegment&&) = delete;
  ShmSegment(const ShmSegment&) = delete;
  ~ShmSegment() {
    if (address_) shmdt(address_);
  }

  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(address_); }
  xcb_shm_seg_t seg() const { return seg_; }

 private:
  ShmSegment(void* address, xcb_shm_seg_t seg) : address_(address), seg_(seg) {}
  void* address_;
  xcb_shm_seg_t seg_;
};

const xcb_visualtype_t* root_visual(const xcb_screen_t& screen) {
  for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem > 0; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen.root_visual) return v.data;
    }
  }
  return nullptr;
}

// The layout of a ZPixmap image of the root window, or why the capture can't read it.
std::expected<std::uint32_t, std::string> image_row_pad(const X11Connection& connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  const xcb_screen_t& screen = connection.screen();
  const xcb_visualtype_t* visual = root_visual(screen);
  const std::uint32_t bpp = root_bits_per_pixel(connection);
  const bool rgb = visual && visual->red_mask == 0xff0000 && visual->green_mask == 0x00ff00 &&
                   visual->blue_mask == 0x0000ff;
  if ((screen.root_depth != 24 && screen.root_depth != 32) || bpp != 32 || !rgb ||
      setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    return std::unexpected(fmt::format(
        "unsupported pixel format: depth {}, {} bits per pixel{}", screen.root_depth, bpp,
        setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST ? ""
                                                             : ", most significant byte first"));
  }
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == screen.root_depth) return it.data->scanline_pad;
  }
  return 32;
}

}  // namespace

struct X11Capturer::State {
  X11Connection connection;
  platform::CaptureGeometry display;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::size_t stride = 0;

  bool randr = false;
  std::uint8_t randr_event_base = 0;
  xcb_damage_damage_t damage = XCB_NONE;
  std::uint8_t damage_event_base = 0;
  xcb_xfixes_region_t display_region = XCB_NONE;  // the display's rectangle
  xcb_xfixes_region_t parts = XCB_NONE;           // what each DamageSubtract took

  std::optional<ShmSegment> shm;
  XcbPtr<xcb_get_image_reply_t> image;  // the last core GetImage, which the caller may read

  bool damage_pending = false;
  bool geometry_suspect = false;
  std::optional<CaptureError> fault;  // sticky: once the display or connection is gone

  explicit State(X11Connection c) : connection(std::move(c)) {}

  CaptureError set_fault(CaptureError error) {
    fault = error;
    return error;
  }

  // The display must still be listed with the rectangle, adapter and output it was created
  // for. The listing is the same walk the platform makes, so ids agree.
  std::expected<void, CaptureError> check_geometry() {
    auto walk = walk_displays(connection);
    if (!walk) {
      if (connection.broken()) return std::unexpected(set_fault(lost(connection)));
      return std::unexpected(CaptureError{CaptureFault::failed, walk.error()});
    }
    const platform::DisplayId id = platform::display_id(display.adapter, display.output);
    for (const auto& entry : walk->listing.capture) {
      if (entry.id == id && entry.geometry == display) return {};
    }
    return std::unexpected(set_fault(
        {CaptureFault::display_changed, fmt::format("display {} changed or went away", id)}));
  }

  void drain_events() {
    xcb_connection_t* c = connection.get();
    while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
      const std::uint8_t type = event->response_type & 0x7f;
      if (type == 0) continue;  // an X error for a request sent unchecked; the next reply tells
      if (damage != XCB_NONE && type == damage_event_base + XCB_DAMAGE_NOTIFY) {
        damage_pending = true;
      } else if (randr && (type == randr_event_base + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                           type == randr_event_base + XCB_RANDR_NOTIFY)) {
        geometry_suspect = true;
      }
    }
    if (connection.broken() && !fault) set_fault(lost(connection));
  }

  // Takes the damage collected so far; true when some of it lies inside the display.
  std::expected<bool, CaptureError> take_damage() {
    xcb_connection_t* c = connection.get();
    if (parts == XCB_NONE) {
      // Without XFixes regions any change on the screen counts.
      xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
      xcb_flush(c);
      if (connection.broken()) return std::unexpected(set_fault(lost(connection)));
      return true;
    }
    xcb_damage_subtract(c, damage, XCB_NONE, parts);
    xcb_xfixes_intersect_region(c, parts, display_region, parts);
    auto region = reply(c, xcb_xfixes_fetch_region_reply, xcb_xfixes_fetch_region(c, parts));
    if (!region) {
      if (region.error().connection_lost) return std::unexpected(set_fault(lost(connection)));
      return std::unexpected(CaptureError{
          CaptureFault::failed, fmt::format("FetchRegion: {}", describe(region.error()))});
    }
    return (*region)->extents.width > 0 && (*region)->extents.height > 0;
  }

  std::expected<void, CaptureError> catch_up() {
    drain_events();
    if (fault) return std::unexpected(*fault);
    if (geometry_suspect) {
      geometry_suspect = false;
      if (auto ok = check_geometry(); !ok) return ok;
    }
    return {};
  }

  // A refused GetImage: the connection broke, or the rectangle no longer fits the screen.
  CaptureError image_error(std::string_view step, const RequestError& error) {
    if (error.connection_lost) return set_fault(lost(connection));
    if (auto geometry = check_geometry(); !geometry) return geometry.error();
    return {CaptureFault::failed, fmt::format("{}: {}", step, describe(error))};
  }
};

X11Capturer::X11Capturer(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11Capturer::X11Capturer(X11Capturer&&) noexcept = default;
X11Capturer& X11Capturer::operator=(X11Capturer&&) noexcept = default;
X11Capturer::~X11Capturer() = default;

std::expected<X11Capturer, CaptureError> X11Capturer::create(
    X11Connection connection, const platform::CaptureGeometry& display, X11CaptureOptions options) {
  if (connection.broken()) return std::unexpected(lost(connection));
  auto pad = image_row_pad(connection);
  if (!pad) return std::unexpected(CaptureError{CaptureFault::failed, pad.error()});
  const platform::DesktopRect& r = display.rect;
  const std::int64_t width = std::int64_t{r.right} - r.left;
  const std::int64_t height = std::int64_t{r.bottom} - r.top;
  if (width <= 0 || height <= 0 || width > 0x7fff || height > 0x7fff || r.left < 0 || r.top < 0 ||
      r.left > 0x7fff || r.top > 0x7fff) {
    return std::unexpected(CaptureError{
        CaptureFault::failed, fmt::format("display {}x{} at {},{} lies outside the screen", width,
                                          height, r.left, r.top)});
  }

  auto state = std::make_unique<State>(std::move(connection));
  State& s = *state;
  xcb_connection_t* c = s.connection.get();
  const xcb_window_t root = s.connection.root();
  s.display = display;
  s.width = static_cast<std::uint16_t>(width);
  s.height = static_cast<std::uint16_t>(height);
  s.stride = (static_cast<std::size_t>(s.width) * 32 + *pad - 1) / *pad * *pad / 8;

  // Listen for layout changes before checking the layout, so that a change between the
  // check and the first wait is not missed.
  if (randr_usable(s.connection)) {
    s.randr = true;
    s.randr_event_base = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
    xcb_randr_select_input(c, root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  }
  if (auto geometry = s.check_geometry(); !geometry) return std::unexpected(geometry.error());

  // Both extensions require their version to be asked before their first request.
  if (s.connection.has_extension(xcb_damage_id) &&
      reply(c, xcb_damage_query_version_reply, xcb_damage_query_version(c, 1, 1))) {
    if (s.connection.has_extension(xcb_xfixes_id) &&
        reply(c, xcb_xfixes_query_version_reply, xcb_xfixes_query_version(c, 5, 0))) {
      const xcb_rectangle_t rect{static_cast<std::int16_t>(r.left),
                                 static_cast<std::int16_t>(r.top), s.width, s.height};
      s.display_region = xcb_generate_id(c);
      xcb_xfixes_create_region(c, s.display_region, 1, &rect);
      s.parts = xcb_generate_id(c);
      xcb_xfixes_create_region(c, s.parts, 0, nullptr);
    }
    s.damage_event_base = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
    s.damage = xcb_generate_id(c);
    xcb_damage_create(c, s.damage, root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    // The server damages a window's whole area when a DAMAGE object is created on it (so a
    // client would repaint it all). The pipeline grabs a first image anyway, so that damage
    // is dropped here with its notify, and changes count from now on. The subtraction is
    // checked, which also tells whether the creation worked.
    auto created = check(c, xcb_damage_subtract_checked(c, s.damage, XCB_NONE, XCB_NONE));
    if (!created) {
      if (created.error().connection_lost) return std::unexpected(lost(s.connection));
      s.damage = XCB_NONE;
    }
    s.drain_events();
    s.damage_pending = false;
  }
  if (s.damage == XCB_NONE) {
    log(fmt::format("capture: no DAMAGE on X display {}; every wait counts as a change",
                    s.connection.display_name()));
  }

  if (options.use_shm && s.connection.has_extension(xcb_shm_id) &&
      reply(c, xcb_shm_query_version_reply, xcb_shm_query_version(c))) {
    auto segment = ShmSegment::attach(s.connection, s.stride * s.height);
    if (segment) {
      s.shm.emplace(std::move(*segment));
    } else {
      if (s.connection.broken()) return std::unexpected(lost(s.connection));
      log(fmt::format("capture: MIT-SHM not usable ({}); copying through GetImage",
                      segment.error()));
    }
  }
  return X11Capturer(std::move(state));
}

std::expected<ScreenChange, CaptureError> X11Capturer::wait_for_change(
    std::chrono::milliseconds timeout) {
  State& s = *state_;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (auto ok = s.catch_up(); !ok) return std::unexpected(ok.error());
    if (s.damage_pending) {
      s.damage_pending = false;
      auto inside = s.take_damage();
      if (!inside) return std::unexpected(inside.error());
      if (*inside) return ScreenChange::changed;
      continue;  // the change lay on another display; the time-out still runs
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      return s.damage == XCB_NONE ? ScreenChange::changed : ScreenChange::timeout;
    }
    // Rounded up: a wait that ends a fraction of a millisecond early would spin once more.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd fd{xcb_get_file_descriptor(s.connection.get()), POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return std::unexpected(
          CaptureError{CaptureFault::failed, fmt::format("poll: {}", std::strerror(errno))});
    }
  }
}

std::expected<CapturedImage, CaptureError> X11Capturer::grab(PendingDamage pending) {
  State& s = *state_;
  if (auto ok = s.catch_up(); !ok) return std::unexpected(ok.error());
  xcb_connection_t* c = s.connection.get();
  if (pending == PendingDamage::take && s.damage != XCB_NONE) {
    // A notify that is still on its way finds the damage gone: its DamageSubtract then takes
    // an empty region, which is no change.
    xcb_damage_subtract(c, s.damage, XCB_NONE, XCB_NONE);
    s.damage_pending = false;
  }
  const auto x = static_cast<std::int16_t>(s.display.rect.left);
  const auto y = static_cast<std::int16_t>(s.display.rect.top);
  const std::size_t bytes = s.stride * s.height;
  const std::uint8_t depth = s.connection.screen().root_depth;
  CapturedImage image{s.width, s.height, s.stride, {}};

  if (s.shm) {
    auto answer = reply(c, xcb_shm_get_image_reply,
                        xcb_shm_get_image(c, s.connection.root(), x, y, s.width, s.height, ~0u,
                                          XCB_IMAGE_FORMAT_Z_PIXMAP, s.shm->seg(), 0));
    if (!answer) return std::unexpected(s.image_error("ShmGetImage", answer.error()));
    if ((*answer)->depth != depth || (*answer)->size < bytes) {
      return std::unexpected(CaptureError{
          CaptureFault::failed, fmt::format("ShmGetImage: {} bytes of depth {}, expected {} of {}",
                                            (*answer)->size, (*answer)->depth, bytes, depth)});
    }
    image.pixels = std::span(s.shm->data(), bytes);
    return image;
  }

  s.image.reset();  // the caller's view of the last image ends here, as documented
  auto answer = reply(c, xcb_get_image_reply,
                      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s.connection.root(), x, y,
                                    s.width, s.height, ~0u));
  if (!answer) return std::unexpected(s.image_error("GetImage", answer.error()));
  const auto length = static_cast<std::size_t>(xcb_get_image_data_length(answer->get()));
  if ((*answer)->depth != depth || length < bytes) {
    return std::unexpected(CaptureError{
        CaptureFault::failed, fmt::format("GetImage: {} bytes of depth {}, expected {} of {}",
                                          length, (*answer)->depth, bytes, depth)});
  }
  s.image = std::move(*answer);
  image.pixels = std::span<const std::uint8_t>(xcb_get_image_data(s.image.get()), bytes);
  return image;
}

bool X11Capturer::uses_shm() const { return state_->shm.has_value(); }
bool X11Capturer::has_damage() const { return state_->damage != XCB_NONE; }

}  // namespace pellux::host::linux_x11
