// pellux-client ai: one request of the automation channel (AiRequest kind 60, AiResponse
// kind 61). With --agent NAME the request is framed by "hello" (the computer then shows the
// agent under that name) and "goodbye"; without, the host opens its agent session under the
// name "AI" by itself.
#include <fstream>

#include <fmt/format.h>

#include "command_support.h"
#include "msg/codec.h"
#include "session_commands.h"

namespace pellux::client {
namespace {

// Runs request and answer pairs one at a time over a connection it borrows. Each `ask` stamps the
// request with a fresh id, sends it and blocks until the answer with that id arrives. With an
// agent name, `run_ai` uses ids 1 for the hello, 2 for the action and 3 for the goodbye; without
// one, the action gets id 1.
class Agent {
 public:
  // Only a reference is kept, so the connection must outlive this object; `run_ai` ensures that by
  // declaring the session first.
  explicit Agent(Connection& c) : c_(c) {}

  // Sends one request and waits for its answer; an answer with ok false is an error.
  std::expected<proto::AiResponse, std::string> ask(proto::AiRequest request) {
    request.id = ++last_id_;
    c_.send(proto::MessageKind::Ai, proto::to_bytes(proto::to_json(request)));
    // Fixed once, before the loop: skipped answers use up the same time budget instead of
    // restarting it.
    const auto deadline = std::chrono::steady_clock::now() + c_.timeouts().reply;
    for (;;) {
      // Clamped so that a deadline passed between two rounds gives a wait of 0 ms, not a negative
      // one.
      const auto left = std::max(std::chrono::milliseconds(0),
                                 std::chrono::duration_cast<std::chrono::milliseconds>(
                                     deadline - std::chrono::steady_clock::now()));
      auto reply = c_.wait_for(proto::MessageKind::AiReply, left);
      if (!reply) return std::unexpected(reply.error());
      auto response = proto::parse<proto::AiResponse>(reply->payload);
      if (!response) return std::unexpected("unreadable automation reply: " + response.error());
      if (response->id != request.id) continue;  // a late answer to an earlier request
      if (!response->ok) {
        return std::unexpected(fmt::format("the computer refused `{}`: {}", request.kind,
                                           response->error.value_or("(no reason given)")));
      }
      return response;
    }
  }

 private:
  Connection& c_;
  std::int64_t last_id_ = 0;
};

// Absent parts leave no gap: a node with everything reads `button “OK” = “1” [10, 20, 80.5, 24]`,
// one with only a role reads `button`. The `g` format drops trailing zeros, so 80.0 prints as 80.
std::string ui_node_line(const proto::UiNode& node) {
  std::string text = node.role;
  if (node.title) text += fmt::format(" “{}”", *node.title);
  if (node.value) text += fmt::format(" = “{}”", *node.value);
  if (node.frame) {
    const auto& f = *node.frame;
    text += fmt::format(" [{:g}, {:g}, {:g}, {:g}]", f[0], f[1], f[2], f[3]);
  }
  return text;
}

// Parents come before their children, two spaces deeper per level: a grandchild of the root (depth
// 2) is indented by four.
void print_tree(const proto::UiNode& node, int depth, std::ostream& out) {
  out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << ui_node_line(node) << "\n";
  for (const auto& child : node.children) print_tree(child, depth + 1, out);
}

std::expected<void, std::string> show(const CommandLine& line, const proto::AiResponse& r,
                                      std::ostream& out) {
  switch (line.ai_action) {
    case AiAction::Displays:
      if (!r.displays || r.displays->empty()) {
        out << "No displays.\n";
      } else {
        for (const auto& d : *r.displays) out << display_line(d) << "\n";
      }
      return {};
    case AiAction::Screenshot: {
      if (!r.png) return std::unexpected(std::string("the screenshot reply carries no image"));
      // Opened only after the image check, because truncation would otherwise wipe an existing
      // file for a reply without an image. `line.out` must be set for this action.
      std::ofstream file(*line.out, std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(r.png->data()),
                 static_cast<std::streamsize>(r.png->size()));
      // Closing flushes the buffer, so a write that fails only then, as on a full disk, still
      // shows in the check below.
      file.close();
      if (!file) return std::unexpected(fmt::format("cannot write {}", line.out->string()));
      out << fmt::format("Saved a screenshot of {:g}x{:g} points ({} bytes) to {}.\n",
                         r.point_width.value_or(0), r.point_height.value_or(0), r.png->size(),
                         line.out->string());
      return {};
    }
    case AiAction::UiTree:
      out << fmt::format("app: {}\n", r.app.value_or("(unknown)"));
      if (r.tree) print_tree(*r.tree, 0, out);
      return {};
  }
  return {};
}

}  // namespace

std::expected<void, std::string> run_ai(const CommandLine& line, std::ostream& out,
                                        std::ostream& err) {
  auto session = open_authorized(line, err);
  if (!session) return std::unexpected(session.error());
  Agent agent(*session->connection);

  if (line.agent) {
    // A refused or unanswered hello ends the command before the action is sent.
    auto hello = agent.ask(proto::AiRequest{.kind = "hello", .agent_name = line.agent});
    if (!hello) return std::unexpected(hello.error());
  }
  proto::AiRequest request;
  switch (line.ai_action) {
    case AiAction::Displays: request.kind = "displays"; break;
    case AiAction::Screenshot:
      request.kind = "screenshot";
      request.display_id = line.display_id;
      request.max_size = line.max_size;
      break;
    case AiAction::UiTree: request.kind = "uiTree"; break;
  }
  auto response = agent.ask(request);
  if (!response) return std::unexpected(response.error());
  // The result is held, not returned at once, so the goodbye goes out even when saving the
  // screenshot failed.
  auto shown = show(line, *response, out);
  if (line.agent) {
    // Closing the agent session is a courtesy; the connection's end closes it anyway.
    (void)agent.ask(proto::AiRequest{.kind = "goodbye"});
  }
  return shown;
}

}  // namespace pellux::client
