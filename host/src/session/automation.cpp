/*
 * Turns each automation payload into at most one reply frame. on_request parses it, reads the
 * shared time-limit flag, then goes through a chain of kind comparisons in which each match
 * answers and returns. Whether an agent session is open is held in agent_ alone: open sets it,
 * goodbye resets it. A screenshot also leaves state behind for later input, because it hands the
 * captured display to the injector.
 */
#include "session/automation.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "i18n/tr.h"
#include "log/log.h"
#include "msg/codec.h"
#include "session/device_name.h"

namespace pellux::host::session {
namespace {

proto::AiResponse ok(std::int64_t id) { return proto::AiResponse{.id = id, .ok = true}; }

proto::AiResponse failure(std::int64_t id, std::string error) {
  return proto::AiResponse{.id = id, .ok = false, .error = std::move(error)};
}

// maxSize is a plain integer on the wire; the platform takes an unsigned limit, where 0 or
// none means full size. Negative values ask for nothing sensible and get the full size.
std::optional<std::uint32_t> screenshot_limit(std::optional<std::int64_t> max_size) {
  if (!max_size || *max_size <= 0) return std::nullopt;
  // Clamped rather than cast, since a cast would wrap: 4294967296 would become 0 and so ask for
  // full size, while the clamp gives 4294967295.
  if (*max_size > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(*max_size);
}

}  // namespace

std::string agent_name(const std::optional<std::string>& requested) {
  // Only an absent name gets the default here; a name that is present but empty still goes through
  // the cleaning.
  return requested ? clean_device_name(*requested) : std::string(kImplicitAgentName);
}

Automation::Automation(std::shared_ptr<platform::DesktopPlatform> platform,
                       std::shared_ptr<SessionShared> shared, platform::InputInjector& injector,
                       proto::FrameSender sender)
    : platform_(std::move(platform)), shared_(std::move(shared)), injector_(injector), sender_(std::move(sender)) {}

void Automation::answer(const proto::AiResponse& response) {
  sender_.send(proto::MessageKind::AiReply, proto::to_bytes(proto::to_json(response)));
}

void Automation::open(std::string name) {
  // The notification comes first because the move on the next line gives the name away.
  platform_->tray_notification(i18n::tr(msg::kAiOperating, {name}));
  agent_ = std::move(name);
}

void Automation::on_request(proto::ByteView payload) {
  auto request = proto::parse<proto::AiRequest>(payload);
  if (!request) return;
  const std::int64_t id = request->id;

  bool time_limited = false;
  {
    // The flag is copied out so that the mutex is not held while a reply is sent or the platform
    // works.
    std::lock_guard lock(shared_->mutex);
    time_limited = shared_->time_limited;
  }
  if (time_limited) return answer(failure(id, i18n::tr(msg::kAiClosedDuringHelp)));

  const std::string& kind = request->kind;
  if (kind == "hello") {
    std::string name = agent_name(request->agent_name);
    log(fmt::format("AI session started: {}", log_safe(name)));
    open(std::move(name));
    return answer(ok(id));
  }
  // Handled ahead of the implicit open below, so a goodbye without a session raises no
  // notification.
  if (kind == "goodbye") {
    agent_.reset();
    return answer(ok(id));
  }
  if (!agent_) {
    log("AI requests started without a hello");
    open(kImplicitAgentName);
  }

  if (kind == "displays") {
    proto::AiResponse response = ok(id);
    response.displays = platform_->list_displays();
    return answer(response);
  }
  if (kind == "screenshot") {
    auto shot = platform_->screenshot(request->display_id, screenshot_limit(request->max_size));
    // Returning here leaves the injector aimed at whatever display it had before.
    if (!shot) return answer(failure(id, shot.error()));
    injector_.set_target_display(shot->display);
    proto::AiResponse response = ok(id);
    response.png = std::move(shot->png);
    response.point_width = shot->display.point_width;
    response.point_height = shot->display.point_height;
    return answer(response);
  }
  if (kind == "uiTree") {
    auto tree = platform_->ui_tree();
    if (!tree) return answer(failure(id, tree.error()));
    proto::AiResponse response = ok(id);
    response.app = std::move(tree->app);
    response.tree = std::move(tree->tree);
    return answer(response);
  }
  // An unknown kind sent as the first request has already opened the implicit session by this
  // point.
  answer(failure(id, kUnknownAiRequest));
}

}  // namespace pellux::host::session
