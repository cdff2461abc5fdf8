#include "helpers/direct_helper.h"

#include <chrono>
#include <string>
#include <system_error>
#include <utility>

#include "common/thread_name.h"
#include "msg/codec.h"
#include "msg/signal_rules.h"

namespace pellux::host::helpers {
namespace {

// Only a bound for a process that was sent SIGKILL or TerminateProcess a moment earlier.
constexpr auto kExitWait = std::chrono::seconds(5);

void stop_process(os::ChildProcess& process) {
  process.close_stdin();
  process.terminate();
  (void)process.wait(kExitWait);
}

}  // namespace

void relay_helper_output(os::LineReader output, const std::string& session, proto::FrameSender sender) {
  for (std::size_t forwarded = 0; forwarded < kMaxHelperLines; ++forwarded) {
    auto line = output.read_bounded_line(kMaxHelperLineBytes);
    if (!line) break;
    auto signal = helper_line_to_client(*line, session);
    if (!signal || sender.is_closed()) break;
    sender.send(proto::MessageKind::Signal, proto::to_bytes(proto::to_json(*signal)));
  }
  output.close();
}

DirectHelper::~DirectHelper() { stop_helper(*this); }

std::expected<std::unique_ptr<DirectHelper>, std::string> start_direct_helper(const std::filesystem::path& program,
                                                                              const proto::Signal& offer,
                                                                              std::uint16_t port,
                                                                              proto::FrameSender sender,
                                                                              const std::string& stun_server) {
  if (offer.kind != "offer") return std::unexpected(std::string("offer"));
  std::vector<std::string> args{"-port", std::to_string(port)};
  // One argument with "=", so that a value starting with "-" cannot be read as a flag.
  if (!stun_server.empty()) args.push_back("-stun=" + stun_server);
  auto process = os::ChildProcess::spawn(program, args);
  if (!process) return std::unexpected(std::string("helper unavailable"));

  auto helper = std::make_unique<DirectHelper>();
  helper->session = offer.session;
  helper->process.emplace(std::move(*process));
  if (auto written = helper->process->write_line(proto::to_json(offer)); !written) {
    stop_helper(*helper);
    return std::unexpected(std::string("write"));
  }
  os::LineReader output = helper->process->take_stdout();
  if (!output.valid()) {
    stop_helper(*helper);
    return std::unexpected(std::string("stdout"));
  }
  try {
    helper->reader = std::thread([output = std::move(output), session = offer.session,
                                  sender = std::move(sender)]() mutable {
      proto::set_current_thread_name("direct-signaling");
      relay_helper_output(std::move(output), session, std::move(sender));
    });
  } catch (const std::system_error&) {
    stop_helper(*helper);
    return std::unexpected(std::string("reader"));
  }
  return helper;
}

std::expected<void, std::string> forward_candidate(DirectHelper& helper, const proto::Signal& candidate) {
  if (candidate.kind != "candidate" || !same_session(candidate.session, helper.session) ||
      helper.candidates_forwarded >= kMaxForwardedCandidates) {
    return std::unexpected(std::string("candidate"));
  }
  ++helper.candidates_forwarded;
  if (!helper.process) return std::unexpected(std::string("stdin"));
  return helper.process->write_line(proto::to_json(candidate));
}

void stop_helper(DirectHelper& helper) {
  if (helper.process) {
    stop_process(*helper.process);
    helper.process.reset();
  }
  // The process is gone, so its output has ended and the reader returns.
  if (helper.reader.joinable()) helper.reader.join();
}

DirectHelpers::DirectHelpers(std::expected<std::filesystem::path, std::string> program, std::uint16_t port,
                             proto::FrameSender sender, std::string stun_server)
    : program_(std::move(program)), port_(port), sender_(std::move(sender)), stun_server_(std::move(stun_server)) {}

void DirectHelpers::on_signal(proto::ByteView payload) {
  auto signal = proto::parse<proto::Signal>(payload);
  if (!signal || !proto::is_valid(*signal)) return;
  if (signal->kind == "offer") {
    if (helpers_.size() >= kMaxDirectHelpers) return;
    for (const auto& h : helpers_) {
      if (same_session(h->session, signal->session)) return;
    }
    if (!program_) return;  // "helper path"
    auto started = start_direct_helper(*program_, *signal, port_, sender_, stun_server_);
    if (started) helpers_.push_back(std::move(*started));
    return;
  }
  for (const auto& h : helpers_) {
    if (same_session(h->session, signal->session)) {
      (void)forward_candidate(*h, *signal);
      return;
    }
  }
}

void DirectHelpers::stop_all() {
  for (const auto& h : helpers_) stop_helper(*h);
}

}  // namespace pellux::host::helpers
