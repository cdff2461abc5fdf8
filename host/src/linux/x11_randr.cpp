/*
 * Asks the X server for its RandR state and copies the replies into plain records, from which
 * layout_of and build_display_listing make the display listing. Both randr_usable and
 * read_randr_screen start with the version query, which has to come before other RandR requests.
 * The configuration timestamp from the resources reply is sent with the later CRTC, provider and
 * output queries, so they refer to the same configuration. In read_randr_screen a lost connection
 * ends the read, while a single CRTC or provider that can't be read keeps an empty entry, since
 * display ids are built from positions.
 */
#include "linux/x11_randr.h"

#include <fmt/format.h>
#include <xcb/randr.h>

#include <cmath>
#include <utility>

namespace pellux::host::linux_x11 {
namespace {

struct RandrVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
};

std::optional<RandrVersion> randr_version(const X11Connection& connection) {
  xcb_connection_t* c = connection.get();
  // Checked before anything is sent: xcb shuts the connection down when a request is made for an
  // extension the server lacks.
  if (!connection.has_extension(xcb_randr_id)) return std::nullopt;
  // The client must announce the version it speaks before any other RandR request.
  auto version = reply(c, xcb_randr_query_version_reply, xcb_randr_query_version(c, 1, 6));
  if (!version) return std::nullopt;
  return RandrVersion{(*version)->major_version, (*version)->minor_version};
}

bool at_least(const RandrVersion& v, std::uint32_t minor) {
  return v.major > 1 || (v.major == 1 && v.minor >= minor);
}

// Returning the bare std::unexpected lets callers with different value types use it, as it
// converts to any std::expected whose error is a string.
std::unexpected<std::string> randr_error(std::string_view step, const RequestError& error) {
  return std::unexpected(fmt::format("RandR: {}: {}", step, describe(error)));
}

// The root window's size now (the setup data keep the size at connect time), with the
// millimetres of the setup scaled along so that the DPI is kept.
std::expected<void, RequestError> read_root_size(const X11Connection& connection,
                                                 RandrScreen& screen) {
  xcb_connection_t* c = connection.get();
  auto geometry = reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, connection.root()));
  if (!geometry) return std::unexpected(geometry.error());
  const xcb_screen_t& setup = connection.screen();
  screen.width = (*geometry)->width;
  screen.height = (*geometry)->height;
  // Scales in proportion to the pixels: 508 mm at 1920 pixels becomes 508 * 1280 / 1920 = 338.67,
  // rounded to 339, when the root is now 1280 wide. A setup size of 0 would divide by zero, so the
  // millimetres are then left as they are.
  auto scaled = [](std::uint32_t mm, std::uint16_t now, std::uint16_t at_setup) {
    if (at_setup == 0 || now == at_setup) return mm;
    return static_cast<std::uint32_t>(std::lround(static_cast<double>(mm) * now / at_setup));
  };
  screen.width_mm = scaled(setup.width_in_millimeters, screen.width, setup.width_in_pixels);
  screen.height_mm = scaled(setup.height_in_millimeters, screen.height, setup.height_in_pixels);
  return {};
}

}  // namespace

// A missing extension, a failed version query and a version below 1.3 all give false; the caller
// can't tell them apart.
bool randr_usable(const X11Connection& connection) {
  auto version = randr_version(connection);
  return version && at_least(*version, 3);
}

std::expected<RandrScreen, std::string> read_randr_screen(const X11Connection& connection) {
  xcb_connection_t* c = connection.get();
  // The version is kept rather than just calling randr_usable, because the provider step below
  // needs 1.4.
  const auto version = randr_version(connection);
  if (!version || !at_least(*version, 3)) {
    return std::unexpected(std::string("RandR: the server has no RandR 1.3"));
  }
  auto resources = reply(c, xcb_randr_get_screen_resources_current_reply,
                         xcb_randr_get_screen_resources_current(c, connection.root()));
  if (!resources) return randr_error("GetScreenResourcesCurrent", resources.error());

  RandrScreen screen;
  screen.config_timestamp = (*resources)->config_timestamp;
  if (auto size = read_root_size(connection, screen); !size) {
    return randr_error("GetGeometry", size.error());
  }

  // The mode and CRTC arrays lie inside the reply that resources holds, so resources must stay
  // alive until both have been copied into the records.
  const xcb_randr_mode_info_t* modes =
      xcb_randr_get_screen_resources_current_modes(resources->get());
  const int mode_count = xcb_randr_get_screen_resources_current_modes_length(resources->get());
  for (int i = 0; i < mode_count; ++i) {
    const xcb_randr_mode_info_t& m = modes[i];
    screen.modes.push_back(
        {m.id, m.width, m.height, m.dot_clock, m.htotal, m.vtotal, m.mode_flags});
  }

  // All CRTC requests go out before the first reply is awaited: one round trip, not one
  // per CRTC.
  const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources->get());
  const int crtc_count = xcb_randr_get_screen_resources_current_crtcs_length(resources->get());
  std::vector<xcb_randr_get_crtc_info_cookie_t> cookies;
  for (int i = 0; i < crtc_count; ++i) {
    cookies.push_back(xcb_randr_get_crtc_info(c, crtcs[i], screen.config_timestamp));
  }
  // Replies are collected in the order the requests were sent, so cookie i belongs to crtcs[i].
  for (int i = 0; i < crtc_count; ++i) {
    RandrCrtc crtc;
    crtc.xid = crtcs[i];
    auto info = reply(c, xcb_randr_get_crtc_info_reply, cookies[static_cast<std::size_t>(i)]);
    // The server can answer and still report a status other than success, for example for an
    // outdated timestamp; the record then stays unreadable, just as after an X error.
    if (info && (*info)->status == XCB_RANDR_SET_CONFIG_SUCCESS) {
      crtc.readable = true;
      crtc.x = (*info)->x;
      crtc.y = (*info)->y;
      crtc.width = (*info)->width;
      crtc.height = (*info)->height;
      crtc.mode = (*info)->mode;
      crtc.rotation = (*info)->rotation;
      const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(info->get());
      crtc.outputs.assign(outputs, outputs + xcb_randr_get_crtc_info_outputs_length(info->get()));
    } else if (!info && info.error().connection_lost) {
      return randr_error("GetCrtcInfo", info.error());
    }
    // Added even when unreadable, with its XID and default values, so the CRTC keeps its place in
    // the server's order and crtc_attached rejects it.
    screen.crtcs.push_back(std::move(crtc));
  }

  // Providers (RandR 1.4) are the GPUs; Xvfb and older servers have none.
  if (at_least(*version, 4)) {
    auto providers =
        reply(c, xcb_randr_get_providers_reply, xcb_randr_get_providers(c, connection.root()));
    if (!providers) return randr_error("GetProviders", providers.error());
    const xcb_randr_provider_t* ids = xcb_randr_get_providers_providers(providers->get());
    const int count = xcb_randr_get_providers_providers_length(providers->get());
    for (int i = 0; i < count; ++i) {
      // Stays empty if the info can't be read. The provider then becomes an adapter without
      // outputs, and layout_of puts its CRTCs in the extra last adapter unless another provider
      // lists them.
      std::vector<XId> provider_crtcs;
      auto info = reply(c, xcb_randr_get_provider_info_reply,
                        xcb_randr_get_provider_info(c, ids[i], screen.config_timestamp));
      if (info) {
        const xcb_randr_crtc_t* list = xcb_randr_get_provider_info_crtcs(info->get());
        provider_crtcs.assign(list, list + xcb_randr_get_provider_info_crtcs_length(info->get()));
      } else if (info.error().connection_lost) {
        return randr_error("GetProviderInfo", info.error());
      }
      // A provider whose info can't be read keeps its place, so the ids of the providers
      // after it do not shift.
      screen.providers.push_back(std::move(provider_crtcs));
    }
  }
  return screen;
}

std::expected<DisplayWalk, std::string> walk_displays(const X11Connection& connection) {
  DisplayWalk walk;
  if (randr_usable(connection)) {
    auto screen = read_randr_screen(connection);
    // A RandR read that fails ends the walk with its error. The root window stands in only when
    // RandR isn't usable or the screen has no CRTCs.
    if (!screen) return std::unexpected(screen.error());
    if (!screen->crtcs.empty()) {
      walk.layout = layout_of(*screen);
      walk.listing = platform::build_display_listing(walk.layout.adapters);
      // Moved last, because layout_of reads the record above. The layout holds XIDs and not
      // pointers into the record, so the move leaves it valid.
      walk.randr = std::move(*screen);
      return walk;
    }
  }
  xcb_connection_t* c = connection.get();
  auto geometry = reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, connection.root()));
  if (!geometry) {
    return std::unexpected(fmt::format("GetGeometry: {}", describe(geometry.error())));
  }
  const platform::RecordedAdapter root =
      root_window_display((*geometry)->width, (*geometry)->height);
  // The single root display goes through the same listing rules as RandR adapters, as a span of
  // one; walk.randr and walk.layout stay empty.
  walk.listing = platform::build_display_listing(std::span(&root, 1));
  return walk;
}

std::expected<platform::DisplayListing, std::string> read_display_listing(
    const X11Connection& connection) {
  auto walk = walk_displays(connection);
  if (!walk) return std::unexpected(walk.error());
  return std::move(walk->listing);
}

std::vector<std::vector<XId>> read_output_modes(const X11Connection& connection,
                                                const RandrScreen& screen, const RandrCrtc& crtc) {
  xcb_connection_t* c = connection.get();
  std::vector<xcb_randr_get_output_info_cookie_t> cookies;
  for (XId output : crtc.outputs) {
    // As with the CRTCs, all requests are sent before the first reply is awaited, so several
    // outputs cost one round trip.
    cookies.push_back(xcb_randr_get_output_info(c, output, screen.config_timestamp));
  }
  std::vector<std::vector<XId>> lists;
  for (auto cookie : cookies) {
    std::vector<XId> modes;
    if (auto info = reply(c, xcb_randr_get_output_info_reply, cookie); info) {
      const xcb_randr_mode_t* ids = xcb_randr_get_output_info_modes(info->get());
      modes.assign(ids, ids + xcb_randr_get_output_info_modes_length(info->get()));
    }
    // An empty list is added too, so that lists[i] keeps matching crtc.outputs[i]. In
    // fit_mode_list it leaves no mode common to all outputs, so nothing is offered that this
    // output may not support.
    lists.push_back(std::move(modes));
  }
  return lists;
}

std::uint32_t root_bits_per_pixel(const X11Connection& connection) {
  // The setup data arrived when the connection was made, so this sends no request.
  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    // Depth and bits per pixel differ because of padding: a pixmap format of depth 24 usually
    // stores each pixel in 32 bits.
    if (it.data->depth == connection.screen().root_depth) return it.data->bits_per_pixel;
  }
  return 0;
}

}  // namespace pellux::host::linux_x11
