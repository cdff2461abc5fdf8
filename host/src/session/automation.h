// The automation (AI) channel of one connection: AiRequest (kind 60) in, AiResponse
// (kind 61) out, every answer echoing the request's id.
//
// Requests of an authorized session only (the dispatch table sees to that):
//   - a request that does not parse is ignored;
//   - a time-limited session (remote help) gets ok false with the localised "The AI channel
//     is closed during time-limited remote help", whatever the kind, hello included;
//   - agent session closed: "hello" opens it under the cleaned agentName ("AI" without
//     one), shows the notification "🤖 {} is operating this computer (you can stop it from
//     the tray icon)", logs "AI session started: {}" and answers ok true; "goodbye" answers
//     ok true and changes nothing; any other kind opens the session implicitly as "AI" with
//     the same notification and the log line "AI requests started without a hello", and is
//     then handled as below;
//   - agent session open: "hello" renames the agent (notification and log line again),
//     "goodbye" closes the session, "displays" answers the display list, "screenshot" a PNG
//     of the display displayID with its point size (and aims the injector at that display,
//     so the agent's next pointer input lands on what it saw), "uiTree" the foreground
//     application's tree; an error of the platform is answered ok false with its text; any
//     other kind gets ok false with "未知的 AI 請求" (no localisation row, sent unchanged).
//
// Threads: the session loop's thread only; a screenshot or tree read blocks it until the
// platform returns (both bound their own time). Locks: the session lock for reading the
// time-limited flag, nothing else. Lifetime: one per connection; the agent session ends
// with it. The injector must outlive this object.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "frame/frame_sender.h"
#include "platform/desktop_platform.h"
#include "platform/input_injector.h"
#include "session/session_shared.h"

namespace pellux::host::session {

inline constexpr const char* kUnknownAiRequest = "未知的 AI 請求";
inline constexpr const char* kImplicitAgentName = "AI";

// Pure (but for the localised default). The agent's name for a hello: agentName cleaned
// like a device name, or "AI" when the request has none.
std::string agent_name(const std::optional<std::string>& requested);

class Automation {
 public:
  Automation(std::shared_ptr<platform::DesktopPlatform> platform, std::shared_ptr<SessionShared> shared,
             platform::InputInjector& injector, proto::FrameSender sender);
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;

  void on_request(proto::ByteView payload);

  // The open agent session's name, nothing while closed.
  const std::optional<std::string>& agent() const { return agent_; }

 private:
  void open(std::string name);
  void answer(const proto::AiResponse& response);

  const std::shared_ptr<platform::DesktopPlatform> platform_;
  const std::shared_ptr<SessionShared> shared_;
  platform::InputInjector& injector_;
  proto::FrameSender sender_;
  std::optional<std::string> agent_;  // open while set
};

}  // namespace pellux::host::session
