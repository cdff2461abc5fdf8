/*
 * Answers a client's hello and builds the host's description of itself. handle_hello takes the
 * verdict on the client from the settings and writes it into the shared session flags, then
 * send_host_hello reads those flags back to build the reply. The consent thread in pairing calls
 * send_host_hello as well, after setting the same flags, so both ways of becoming authorized
 * produce the reply by one path.
 */
#include "session/hello.h"

#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "i18n/tr.h"
#include "log/log.h"
#include "msg/codec.h"
#include "session/device_name.h"

namespace pellux::host::session {

std::vector<std::string> host_capabilities(bool time_limited, bool direct_peer_present) {
  std::vector<std::string> caps{"hevc", "h264", "audio", "clipboard", "multiDisplay", "cursor", "wake", "ai"};
  // Returning here also keeps the direct-connection entries from remote help, even when the peer
  // program is present.
  if (time_limited) return caps;
  caps.emplace_back("fitResolution");
  if (direct_peer_present) {
    caps.emplace_back("ambrine-ice-v1");
    caps.emplace_back("ambrine-ice-session-v1");
    caps.emplace_back("ambrine-ice-race-v1");
  }
  return caps;
}

bool direct_peer_in_folder(const std::filesystem::path& program_folder) {
  if (program_folder.empty()) return false;
  std::error_code ec;
  // The error_code overload makes a failed look-up count as absent instead of throwing.
  return std::filesystem::is_regular_file(program_folder / direct_peer_file_name(), ec);
}

proto::HostHello build_host_hello(HostState& state, bool authorized, bool time_limited) {
  proto::HostHello hello;
  hello.name = state.platform->computer_name();
  hello.host_id = state.host_id;
  hello.os = state.platform->os_name();
  hello.authorized = authorized;
  hello.protocol_version = kProtocolVersion;
  // The remaining fields stay at their defaults for an unauthorized client, and the platform is
  // not asked for them.
  if (!authorized) return hello;
  hello.displays = state.platform->list_displays();
  // An empty std::function would throw when called, so it is tested first and counts as no peer.
  const bool direct_peer = state.direct_peer_present && state.direct_peer_present();
  hello.capabilities = host_capabilities(time_limited, direct_peer);
  hello.addresses = net::reachable_addresses(state.port, state.external_endpoint);
  hello.mac_addresses = state.platform->mac_addresses();
  return hello;
}

void send_host_hello(HostState& state, const SessionShared& shared, proto::FrameSender& sender) {
  bool authorized = false;
  bool time_limited = false;
  {
    // Both flags are copied under one lock, so a reply cannot mix values from before and after a
    // pairing.
    std::lock_guard lock(shared.mutex);
    authorized = shared.authorized;
    time_limited = shared.time_limited;
  }
  sender.send(proto::MessageKind::HelloReply,
              proto::to_bytes(proto::to_json(build_host_hello(state, authorized, time_limited))));
}

void handle_hello(HostState& state, SessionShared& shared, std::string_view client_id,
                  std::uint64_t session_number, proto::FrameSender& sender, proto::ByteView payload) {
  if (auto hello = proto::parse<proto::ClientHello>(payload)) {
    std::string name = clean_device_name(hello->device_name);
    // The settings are read before the session lock is taken: the two are never held together.
    const bool trusted = state.settings->is_trusted(client_id);
    const bool time_limited = trusted && state.settings->is_time_limited(client_id);
    log(fmt::format("hello from {} ({}), trusted={}", log_safe(name), log_safe(hello->model), trusted));
    {
      std::lock_guard lock(shared.mutex);
      shared.device_name = name;
      shared.model = std::move(hello->model);
      shared.authorized = trusted;
      if (trusted) shared.time_limited = time_limited;
    }
    if (trusted) {
      // The list keeps its own flag, which remote_help_active reads through authorized_client_ids.
      state.sessions.mark_authorized(session_number);
      state.platform->tray_notification(i18n::tr(msg::kDeviceConnected, {name}));
    }
  }
  send_host_hello(state, shared, sender);
}

}  // namespace pellux::host::session
