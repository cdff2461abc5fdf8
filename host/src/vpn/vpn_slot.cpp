#include "vpn/vpn_slot.h"

#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/thread_name.h"
#include "handshake/host_signing.h"
#include "msg/codec.h"
#include "os/child_process.h"

namespace pellux::host::vpn {
namespace {

class ChildHelper final : public HelperProcess {
 public:
  explicit ChildHelper(os::ChildProcess child) : child_(std::move(child)) {}

  std::expected<void, std::string> write_line(std::string_view line) override {
    if (!child_) return std::unexpected("stdin");
    return child_->write_line(line);
  }

  Reader take_reader() override {
    if (!child_) return {};
    auto reader = std::make_shared<os::LineReader>(child_->take_stdout());
    if (!reader->valid()) return {};
    return [reader](std::size_t max) -> std::optional<std::string> {
      auto line = reader->read_line();
      if (!line || line->size() > max) return std::nullopt;
      return line;
    };
  }

  void stop() override {
    // The destructor closes standard input, terminates the child, waits and closes the
    // handles.
    child_.reset();
  }

 private:
  std::optional<os::ChildProcess> child_;
};

// Stops the process on every way out of start_vpn_helper but success.
struct StopUnlessReleased {
  std::unique_ptr<HelperProcess>& process;
  ~StopUnlessReleased() {
    if (process) process->stop();
  }
};

}  // namespace

HelperLauncher child_process_launcher() {
  return [](const std::filesystem::path& program,
            std::span<const std::string> args) -> std::expected<std::unique_ptr<HelperProcess>, std::string> {
    auto child = os::ChildProcess::spawn(program, args);
    if (!child) return std::unexpected(child.error());
    return std::make_unique<ChildHelper>(std::move(*child));
  };
}

VpnSlot::VpnSlot(VpnContext context) : context_(std::move(context)) {}

VpnSlot::~VpnSlot() { stop(); }

void VpnSlot::stop() {
  if (running_) running_->stop();
  running_.reset();
  running_request_id_.clear();
}

void VpnSlot::on_signal(proto::ByteView payload) {
  auto signal = proto::parse<proto::VpnSignal>(payload);
  if (!signal) return;
  if (signal->action == kActionRequest) return on_request(*signal);
  if (signal->action == kActionCandidate) {
    if (running_) (void)forward_vpn_candidate(*signal);
    return;
  }
  if (signal->action == kActionStop) {
    if (running_ && same_request(signal->request_id, running_request_id_)) stop();
  }
}

void VpnSlot::on_request(const proto::VpnSignal& request) {
  if (running_) return context_.send(failure_reply(request.request_id));
  auto started = start_vpn_helper(request);
  if (!started) return context_.send(failure_reply(request.request_id));
  // The start took up to 8 s: the device may have been removed, or be a remote-help
  // pairing, which gets no tunnel.
  if (!context_.permanently_trusted()) {
    started->process->stop();
    return;
  }
  stop();
  running_ = std::move(started->process);
  running_request_id_ = request.request_id;
  context_.send(std::move(started->offer_reply));
}

std::expected<VpnSlot::Started, std::string> VpnSlot::start_vpn_helper(const proto::VpnSignal& request) {
  auto decoded = decode_request(request);
  if (!decoded) return std::unexpected(decoded.error());
  auto self = context_.executable_path();
  if (!self) return std::unexpected("host path");
  const std::filesystem::path program = self->parent_path() / std::string(helper_file_name());
  // The session peer forwards tunnelled connections to the port the host really listens on;
  // inside the tunnel the client still connects to 47800.
  std::vector<std::string> args{"-port", std::to_string(context_.host_port)};
  // The stun_server setting, when set, wins over the helper's environment and default; one
  // argument with "=", so that a value starting with "-" cannot be read as a flag.
  if (!context_.stun_server.empty()) args.push_back("-stun=" + context_.stun_server);
  auto launched = context_.launch(program, args);
  if (!launched) return std::unexpected("helper unavailable");
  std::unique_ptr<HelperProcess> process = std::move(*launched);
  StopUnlessReleased guard{process};

  HelperProcess::Reader reader = process->take_reader();
  if (!reader) return std::unexpected("stdout");
  if (auto written = process->write_line(helper_request_line(*decoded, request.request_id)); !written) {
    return std::unexpected(written.error() == "stdin" ? "stdin" : "helper write");
  }

  std::promise<std::optional<std::string>> line_promise;
  auto line_future = line_promise.get_future();
  std::thread thread;
  try {
    thread = std::thread([reader = std::move(reader), promise = std::move(line_promise)]() mutable {
      proto::set_current_thread_name("vc-vpn-helper-ready");
      promise.set_value(reader(kMaxHelperLine));
    });
  } catch (const std::system_error&) {
    return std::unexpected("helper reader");
  }
  const bool in_time = line_future.wait_for(context_.ready_wait) == std::future_status::ready;
  if (!in_time) process->stop();  // the reader then sees the end of the output
  thread.join();
  if (!in_time) return std::unexpected("helper timeout");
  const std::optional<std::string> line = line_future.get();
  if (!line) return std::unexpected("helper output");

  auto response = parse_helper_response(*line, request.request_id);
  if (!response) return std::unexpected(response.error());
  auto endpoint = offer_endpoint(context_.lan_address, *response);
  if (!endpoint) return std::unexpected(endpoint.error());
  const std::int64_t now = context_.unix_now();
  if (now < 0) return std::unexpected("clock");
  auto offer = proto::sign_vpn_offer(*context_.host_key, request.request_id, decoded->challenge,
                                     response->public_key, endpoint->address.to_string(), endpoint->port, now,
                                     now + kOfferLifetime);
  if (!offer) return std::unexpected("signing");
  Started started{std::move(process), offer_reply(request.request_id, *offer)};
  return started;
}

std::expected<void, std::string> VpnSlot::forward_vpn_candidate(const proto::VpnSignal& candidate) {
  auto line = candidate_line(candidate, running_request_id_);
  if (!line) return std::unexpected(line.error());
  return running_->write_line(*line);
}

}  // namespace pellux::host::vpn
