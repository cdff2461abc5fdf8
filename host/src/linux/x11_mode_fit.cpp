/*
 * Reads the X server's RandR state into a plan, picks a mode for the client's size, sets it on one
 * CRTC and returns a guard that undoes the change. fit_display_mode runs that chain: read_fit_plan
 * only queries, switch_mode makes the changes. The plan's configuration timestamp links the two,
 * so a layout changed in between makes the switch fail. Screen size and mode go in opposite orders
 * each way, because an active CRTC must lie inside the screen: the mode comes before the shrink on
 * the switch, and the growth before the mode on the restore.
 */
#include "linux/x11_mode_fit.h"

#include <xcb/randr.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "linux/x11_randr.h"
#include "log/log.h"
#include "platform/mode_fit.h"

namespace pellux::host::linux_x11 {
namespace {

// Sets one CRTC's configuration against the configuration the caller read (a change made by
// someone else in between makes the server answer "invalid config time" instead of applying
// a layout planned for another state).
std::int64_t set_crtc(const X11Connection& connection, std::uint32_t config_timestamp,
                      const RandrCrtc& crtc, XId mode) {
  xcb_connection_t* c = connection.get();
  // The request replaces the CRTC's whole configuration, so position, rotation and outputs are
  // sent again as recorded in crtc; only the mode comes from the argument.
  auto answer = reply(c, xcb_randr_set_crtc_config_reply,
                      xcb_randr_set_crtc_config(c, crtc.xid, XCB_CURRENT_TIME, config_timestamp,
                                                crtc.x, crtc.y, mode, crtc.rotation,
                                                static_cast<std::uint32_t>(crtc.outputs.size()),
                                                crtc.outputs.data()));
  if (!answer) return fit_result_code(answer.error());
  return (*answer)->status;
}

bool set_screen_size(const X11Connection& connection, const ScreenSize& size) {
  xcb_connection_t* c = connection.get();
  return check(c, xcb_randr_set_screen_size_checked(c, connection.root(), size.width, size.height,
                                                    size.width_mm, size.height_mm))
      .has_value();
}

ScreenSize screen_size_of(const RandrScreen& screen) {
  return {screen.width, screen.height, screen.width_mm, screen.height_mm};
}

// RRSetConfig's "failed", also given when the restore can't read the configuration it
// would change.
constexpr std::int64_t kSetConfigFailed = XCB_RANDR_SET_CONFIG_FAILED;

// Holds its own copies of the old CRTC and screen size, because fit_display_mode's plan is a local
// that is gone by the time the guard is dropped.
class X11ModeRestorer final : public platform::ModeRestorer {
 public:
  X11ModeRestorer(X11Connection connection, RandrCrtc previous, ScreenSize previous_screen)
      : connection_(std::move(connection)),
        previous_(std::move(previous)),
        previous_screen_(previous_screen) {}

  std::int64_t restore() override {
    // Read afresh: the guard may be dropped long after the switch, and the server refuses a
    // change planned against an older configuration.
    auto screen = read_randr_screen(connection_);
    // The read reports failure as text, so the connection itself is asked whether it was lost.
    if (!screen) return connection_.broken() ? kFitConnectionLost : kSetConfigFailed;
    if (auto grow = screen_size_for_restore(screen_size_of(*screen), previous_screen_)) {
      // From a 1280x720 screen back to a 1920x1080 mode, the screen has to reach 1920x1080 first.
      // The outcome of this step is not returned; the caller gets the result of set_crtc below.
      set_screen_size(connection_, *grow);
      // This second read gives set_crtc the timestamp that the server reports after the resize.
      screen = read_randr_screen(connection_);
      if (!screen) return connection_.broken() ? kFitConnectionLost : kSetConfigFailed;
    }
    return set_crtc(connection_, screen->config_timestamp, previous_, previous_.mode);
  }

 private:
  X11Connection connection_;
  const RandrCrtc previous_;
  const ScreenSize previous_screen_;
};

}  // namespace

std::int64_t fit_result_code(const RequestError& error) {
  if (error.connection_lost) return kFitConnectionLost;
  // X error codes are 8 bits wide, so the negated value goes no lower than -255 and stays clear of
  // kFitConnectionLost at -256.
  return -std::int64_t{error.x_error};
}

std::optional<FitPlan> read_fit_plan(const X11Connection& connection,
                                     std::optional<platform::DisplayId> display_id) {
  if (!randr_usable(connection)) return std::nullopt;
  auto screen = read_randr_screen(connection);
  if (!screen) return std::nullopt;
  const RandrLayout layout = layout_of(*screen);

  const RandrCrtc* crtc = nullptr;
  for (const CrtcPlace& place : layout.places) {
    const RandrCrtc* candidate = find_crtc(*screen, place.crtc);
    // The layout also has places for CRTCs that are off or unreadable, so a display_id naming one
    // of those ends in no plan.
    if (!candidate || !crtc_attached(*candidate)) continue;
    // Mirrored displays can share the origin; without an id the first attached one in layout order
    // is taken.
    const bool wanted =
        display_id ? place.id == *display_id : candidate->x == 0 && candidate->y == 0;
    if (wanted) {
      crtc = candidate;
      break;
    }
  }
  if (!crtc) return std::nullopt;

  const auto output_modes = read_output_modes(connection, *screen, *crtc);
  auto modes = fit_mode_list(*screen, *crtc, output_modes, root_bits_per_pixel(connection));
  if (!modes) return std::nullopt;

  FitPlan plan;
  plan.crtc = *crtc;
  plan.modes = std::move(*modes);
  xcb_connection_t* c = connection.get();
  if (auto range = reply(c, xcb_randr_get_screen_size_range_reply,
                         xcb_randr_get_screen_size_range(c, connection.root()))) {
    // If this query fails both minimums stay 0, which only removes the lower bound in
    // screen_size_after; the plan is still returned.
    plan.min_width = (*range)->min_width;
    plan.min_height = (*range)->min_height;
  }
  // Moved last, because crtc points into this record and the calls above read it.
  plan.screen = std::move(*screen);
  return plan;
}

std::optional<platform::ModeGuard> switch_mode(X11Connection connection, const FitPlan& plan,
                                               const platform::DisplayMode& chosen,
                                               std::int64_t client_width,
                                               std::int64_t client_height) {
  const std::optional<XId> mode = mode_id_for(plan.modes, chosen);
  if (!mode) return std::nullopt;  // not one of the plan's modes: nothing was attempted

  const std::int64_t result = set_crtc(connection, plan.screen.config_timestamp, plan.crtc, *mode);
  if (result != XCB_RANDR_SET_CONFIG_SUCCESS) {
    log(platform::fit_failed_log(chosen, result));
    return std::nullopt;
  }
  const ScreenSize before = screen_size_of(plan.screen);
  // The casts lose nothing: chosen equals an entry of plan.modes, whose sizes were taken from
  // 16-bit mode line fields.
  const ScreenSize after =
      screen_size_after(plan.screen, plan.crtc.xid, static_cast<std::uint16_t>(chosen.width),
                        static_cast<std::uint16_t>(chosen.height), plan.min_width, plan.min_height);
  // A screen that can't shrink only keeps an unshown margin; the new mode is in place
  // either way, so the fit counts as done.
  if (after != before) set_screen_size(connection, after);

  log(platform::fit_switched_log(plan.modes.current, chosen, client_width, client_height));
  // The connection is given away only here, after its last use in this function; the restorer
  // needs it for as long as the guard lives.
  return platform::ModeGuard(
      std::make_unique<X11ModeRestorer>(std::move(connection), plan.crtc, before));
}

std::optional<platform::ModeGuard> fit_display_mode(X11Connection connection,
                                                    std::optional<platform::DisplayId> display_id,
                                                    std::int64_t client_width,
                                                    std::int64_t client_height) {
  // Checked before any request, so a client size that isn't allowed costs no round trip.
  if (!platform::fit_size_allowed(client_width, client_height)) return std::nullopt;
  const std::optional<FitPlan> plan = read_fit_plan(connection, display_id);
  if (!plan) return std::nullopt;
  const auto chosen = platform::choose_fit_mode(client_width, client_height, plan->modes.current,
                                                plan->modes.modes);
  if (!chosen) return std::nullopt;
  return switch_mode(std::move(connection), *plan, *chosen, client_width, client_height);
}

}  // namespace pellux::host::linux_x11
