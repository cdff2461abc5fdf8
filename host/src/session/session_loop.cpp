#include "session/session_loop.h"

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/encoding.h"
#include "files/file_receiver.h"
#include "frame/frame_reader.h"
#include "frame/split.h"
#include "handshake/digits.h"
#include "i18n/tr.h"
#include "log/log.h"
#include "msg/codec.h"
#include "net/wake.h"
#include "os/user_paths.h"
#include "session/automation.h"
#include "session/clipboard_budget.h"
#include "session/dispatch.h"
#include "session/dispatch_signalling.h"
#include "session/hello.h"
#include "session/pairing.h"
#include "session/session_end.h"
#include "session/session_guard.h"
#include "session/stream_control.h"
#include "session/stream_thread.h"

namespace pellux::host::session {
namespace {

using proto::MessageKind;

std::string localised_file_text(proto::FileText text) {
  switch (text) {
    case proto::FileText::CouldNotReceive:
      return i18n::tr(msg::kFileReceiveRefused);
    case proto::FileText::CouldNotCreate:
      return i18n::tr(msg::kFileCreateFailed);
    case proto::FileText::Incomplete:
      return i18n::tr(msg::kFileIncomplete);
  }
  return proto::english_file_text(text);
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

void send_json(proto::FrameSender& sender, MessageKind kind, const std::string& json) {
  sender.send(kind, proto::to_bytes(json));
}

// The handles a session needs besides the reader's own: the live-session entry's, the
// session guard's and the consent thread's, each shutting the connection down on its own.
struct Duplicates {
  proto::Socket entry;
  proto::Socket guard;
  proto::Socket consent;
};

std::expected<Duplicates, std::string> duplicate_three(const proto::Socket& socket) {
  Duplicates d;
  for (proto::Socket* out : {&d.entry, &d.guard, &d.consent}) {
    auto dup = socket.duplicate();
    if (!dup) return std::unexpected(dup.error().text());
    *out = std::move(*dup);
  }
  return d;
}

class Session {
 public:
  Session(std::shared_ptr<HostState> state, std::string client_id, std::string sas, SessionPath path,
          std::uint64_t number, proto::Split halves, proto::Socket guard_handle,
          proto::Socket consent_handle, std::unique_ptr<platform::InputInjector> injector)
      : state_(std::move(state)),
        client_id_(std::move(client_id)),
        path_(std::move(path)),
        number_(number),
        reader_(std::move(halves.reader)),
        sender_(std::move(halves.sender)),
        shared_(std::make_shared<SessionShared>()),
        running_(std::make_shared<std::atomic<bool>>(true)),
        guard_handle_(std::move(guard_handle)),
        injector_(std::move(injector)),
        receiver_(state_->platform->downloads_folder(), localised_file_text),
        pairing_(Pairing::Session{state_, shared_, client_id_, number_, std::move(sas), path_.is_internet, sender_},
                 std::move(consent_handle)),
        signalling_(sender_, state_->port, vpn_context(), state_->settings->snapshot().stun_server) {
    stream_control_.emplace(state_->platform, shared_, *injector_, sender_, state_->clocks.steady);
    automation_.emplace(state_->platform, shared_, *injector_, sender_);
  }

  // Starts the session's own threads. An error ends the session before its loop.
  std::expected<void, std::string> start_threads() {
    // Without its guard nothing would close a session that never pairs.
    auto guard = start_session_guard(shared_, running_, std::move(guard_handle_));
    if (!guard) return std::unexpected(guard.error());
    guard_ = std::move(*guard);
    auto thread = StreamThread::start(
        StreamTicker(state_->platform, state_->settings, shared_, sender_, state_->clocks.steady), running_, {},
        state_->clocks.stream_tick);
    if (!thread) return std::unexpected(thread.error());
    stream_thread_.emplace(std::move(*thread));
    return {};
  }

  void run() {
    // Until the device is authorized only small frames are read, so an unknown peer cannot
    // make the host allocate 64 MiB per connection. The limit is taken when each frame's
    // length arrives, not when the read begins: the read that waits while the pairing dialog
    // is open must take the first frame after a successful pairing (a clipboard image, a file
    // chunk) under the authorized limit. The authorized flag is set before the StatusReply
    // that lets the client go on is queued (pairing.cpp).
    reader_.set_max_body_source([this] {
      return authorized() ? proto::FrameReader::kDefaultMaxBody
                          : proto::FrameReader::kUnauthorizedMaxBody;
    });
    while (running_->load()) {
      auto message = reader_.read();
      if (!message) {
        if (!authorized()) log(fmt::format("closing unpaired connection: {}", message.error().text()));
        return;
      }
      if (message->kind == MessageKind::Unknown) continue;
      handle(*message);
    }
  }

  // The end of the session, in its order. `registration` is the live-session entry.
  void finish(std::optional<SessionRegistration>& registration) {
    // 1. Out of the live-session list (its duplicate handle closes with it).
    registration.reset();

    // 2. Nothing half-done stays behind: partial files, pressed keys, the pipeline, a
    // changed display mode. The handlers that refer to the injector go first.
    (void)receiver_.abort_all();
    stream_control_.reset();
    automation_.reset();
    injector_->release_all();
    injector_.reset();
    std::optional<platform::VideoStream> stream;
    std::optional<platform::ModeGuard> fit_guard;
    SessionEndFacts facts;
    {
      std::lock_guard lock(shared_->mutex);
      stream = std::move(shared_->stream.stream);
      shared_->stream.stream.reset();
      fit_guard = std::move(shared_->stream.fit_guard);
      shared_->stream.fit_guard.reset();
      // time_limited is only ever set together with authorized, and a later hello that
      // finds the grant gone clears authorized but not time_limited: so a session that ran
      // as remote help counts as such even if a last hello took its authorization back.
      facts.authorized = shared_->authorized || shared_->time_limited;
      facts.time_limited = shared_->time_limited;
    }
    stream.reset();  // the pipeline ends before the display mode comes back
    fit_guard.reset();

    // 3. The lock decision, from the settings and the list as they are now.
    facts.still_trusted = state_->settings->is_trusted(client_id_);
    facts.still_time_limited = state_->settings->is_time_limited(client_id_);
    facts.other_authorized_session = state_->sessions.has_authorized_session(client_id_);
    const bool lock_workstation = should_lock_workstation(facts);

    // 4. Shutting the socket down also ends a writer blocked on a peer that stopped reading.
    reader_.source().interrupt();
    log("session ended");
    if (lock_workstation) (void)state_->platform->lock_workstation();

    // 5. The session's threads stop; a consent thread still waiting for the user is joined
    // when the Pairing goes with this object. The helper processes go after the socket's
    // shutdown, which frees a reader thread that waits to send.
    signalling_.stop_helpers();
    running_->store(false);
    stream_thread_.reset();
    guard_.session_ended();
  }

 private:
  // The tunnel slot's view of this session. The trust check runs after a session peer has
  // started: only a still valid, permanent pairing gets the offer.
  vpn::VpnContext vpn_context() {
    vpn::VpnContext c;
    c.host_key = &state_->identity_key.signing_key();
    c.lan_address = path_.lan_address;
    c.stun_server = state_->settings->snapshot().stun_server;
    c.host_port = state_->port;
    c.executable_path = os::executable_path;
    c.launch = vpn::child_process_launcher();
    c.unix_now = state_->clocks.unix;
    c.permanently_trusted = [state = state_, id = client_id_] {
      return state->settings->is_trusted(id) && !state->settings->is_time_limited(id);
    };
    c.send = [sender = sender_](std::string json) mutable {
      sender.send(MessageKind::Vpn, proto::to_bytes(json));
    };
    return c;
  }

  bool authorized() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->authorized;
  }

  void handle(proto::Message& message) {
    const MessageKind kind = message.kind;
    const proto::ByteView payload(message.payload);
    RouteState route_state;
    {
      std::lock_guard lock(shared_->mutex);
      route_state.authorized = shared_->authorized;
      route_state.time_limited = shared_->time_limited;
    }

    // Files first: the setting is read only for file frames of an authorized session.
    const bool receive_files = route_state.authorized && is_file_kind(kind) &&
                               state_->settings->snapshot().receive_files;
    switch (files_step(kind, route_state.authorized, receive_files)) {
      case FileStep::PassOn:
        break;
      case FileStep::ToReceiver:
        return to_receiver(kind, payload);
      case FileStep::RefuseOffer:
        if (auto offer = proto::parse<proto::FileOffer>(payload)) {
          refuse_file(offer->id, offer->name);
        }
        return;
      case FileStep::AbortAll:
        for (const proto::AbortedTransfer& aborted : receiver_.abort_all()) refuse_file(aborted.id, aborted.name);
        return;
    }

    if (route_state.authorized && route_needs_trust(kind)) {
      route_state.still_trusted = state_->settings->is_trusted(client_id_);
    }
    switch (route(kind, payload, route_state)) {
      case Route::Ignore:
        return;
      case Route::Hello:
        return handle_hello(*state_, *shared_, client_id_, number_, sender_, payload);
      case Route::Pairing:
        return pairing_.on_request(payload);
      case Route::Ping:
        return sender_.send(MessageKind::Pong, std::move(message.payload));
      case Route::StreamStart:
        return stream_control_->on_stream_config(payload);
      case Route::StreamStop:
        return stream_control_->on_stop();
      case Route::KeyFrame:
        return stream_control_->on_key_frame();
      case Route::Bitrate:
        return stream_control_->on_bitrate(payload);
      case Route::ClientStats:
        return stream_control_->on_client_stats(payload);
      case Route::Input:
        return on_input(payload, route_state.time_limited);
      case Route::ClipboardText: {
        // The lease covers the parse too: the text's copies begin there.
        const auto lease = clipboard_lease(clipboard_text_cost(payload.size()));
        if (!lease) return;
        if (auto clip = proto::parse<proto::ClipboardMessage>(payload)) {
          (void)state_->platform->write_clipboard_text(clip->text);
          remember_clipboard();
        }
        return;
      }
      case Route::ClipboardImage: {
        const auto lease = clipboard_lease(clipboard_image_cost(payload));
        if (!lease) return;
        state_->platform->write_clipboard_image(payload);
        return remember_clipboard();
      }
      case Route::Wake:
        return on_wake(payload);
      case Route::DirectSignal:
        return signalling_.on_signal(payload);
      case Route::VpnSignal:
        return signalling_.on_vpn_signal(payload);
      case Route::Automation:
        return automation_->on_request(payload);
    }
  }

  void to_receiver(MessageKind kind, proto::ByteView payload) {
    if (kind == MessageKind::FileChunk) return receiver_.chunk(payload);
    if (kind == MessageKind::FileOffer) {
      auto offer = proto::parse<proto::FileOffer>(payload);
      if (!offer) return;
      if (auto refusal = receiver_.offer(*offer)) send_json(sender_, MessageKind::FileResult, proto::to_json(*refusal));
      return;
    }
    auto done = proto::parse<proto::FileDone>(payload);
    if (!done) return;
    auto result = receiver_.done(*done);
    if (!result) return;
    send_json(sender_, MessageKind::FileResult, proto::to_json(*result));
    if (result->ok) {
      const std::filesystem::path path = state_->platform->downloads_folder() / std::filesystem::path(
                                                                                     std::u8string(result->name.begin(), result->name.end()));
      const std::u8string text = path.u8string();
      state_->platform->tray_notification(
          i18n::tr(msg::kFileReceived, {std::string_view(reinterpret_cast<const char*>(text.data()), text.size())}));
    }
  }

  void refuse_file(const std::string& id, const std::string& name) {
    const proto::FileResult refusal{id, name, false, i18n::tr(msg::kFilesNotAccepted)};
    send_json(sender_, MessageKind::FileResult, proto::to_json(refusal));
  }

  void on_input(proto::ByteView payload, bool time_limited) {
    auto event = proto::parse<proto::InputEvent>(payload);
    if (!event) return;
    if (release_instead_of_inject(time_limited, state_->pairing_in_progress.load(), state_->open_dialogs.load())) {
      return injector_->release_all();
    }
    injector_->inject(*event);
  }

  // A lease of the process-wide clipboard budget; nothing (and the content is dropped, with a
  // log line) when none comes within kClipboardBudgetWait.
  std::optional<ClipboardBudget::Lease> clipboard_lease(std::uint64_t cost) {
    auto lease = ClipboardBudget::process().acquire(cost, kClipboardBudgetWait);
    if (!lease) {
      log(fmt::format("clipboard content of {} bytes dropped: the host is converting other large "
                      "clipboard contents",
                      cost));
    }
    return lease;
  }

  // The number after the client's own clipboard change, so the stream thread does not send
  // that change back as if the PC's user had copied something.
  void remember_clipboard() {
    const std::uint32_t sequence = state_->platform->clipboard_sequence();
    std::lock_guard lock(shared_->mutex);
    shared_->applied_clipboard_sequence = sequence;
  }

  void on_wake(proto::ByteView payload) {
    auto request = proto::parse<proto::WakeRequest>(payload);
    if (!request) return;
    const std::size_t sent = net::send_wake(request->mac_addresses, net::wake_targets());
    log(fmt::format("wake-on-LAN for {}: {} packets", log_safe(join(request->mac_addresses)), sent));
  }

  const std::shared_ptr<HostState> state_;
  const std::string client_id_;
  const SessionPath path_;
  const std::uint64_t number_;
  proto::FrameReader reader_;
  proto::FrameSender sender_;
  const std::shared_ptr<SessionShared> shared_;
  const RunningFlag running_;
  proto::Socket guard_handle_;  // handed to the session guard at the start
  std::unique_ptr<platform::InputInjector> injector_;
  proto::FileReceiver receiver_;
  Pairing pairing_;
  Signalling signalling_;
  std::optional<StreamControl> stream_control_;  // refers to *injector_
  std::optional<Automation> automation_;         // refers to *injector_
  std::optional<StreamThread> stream_thread_;
  SessionGuard guard_;
};

void run_session_unguarded(const std::shared_ptr<HostState>& state, proto::Socket socket,
                           proto::SecureSession secure, SessionPath path) {
  const std::string sas = proto::sas_digits(secure.th2);
  std::string client_id = proto::hex_lower(secure.client_key);

  auto duplicates = duplicate_three(socket);
  if (!duplicates) {
    log(fmt::format("session with {} could not start: {}", path.peer, duplicates.error()));
    socket.shutdown_both();
    return;
  }
  std::optional<SessionRegistration> registration;
  registration.emplace(state->sessions, client_id, std::move(duplicates->entry));

  auto halves = proto::split(std::move(socket), std::move(secure));
  if (!halves) {
    log(fmt::format("session with {} could not start: {}", path.peer, halves.error().text()));
    duplicates->guard.shutdown_both();
    return;
  }
  auto injector = state->platform->new_input_injector();
  if (!injector) {
    log(fmt::format("session with {} could not start: no input injector", path.peer));
    halves->reader.source().interrupt();
    return;
  }

  Session session(state, std::move(client_id), sas, std::move(path), registration->number(), std::move(*halves),
                  std::move(duplicates->guard), std::move(duplicates->consent), std::move(injector));
  if (auto started = session.start_threads(); !started) {
    log(fmt::format("session could not start: {}", started.error()));
  } else {
    try {
      session.run();
    } catch (const std::exception& e) {
      log(fmt::format("session failed: {}", e.what()));
    }
  }
  session.finish(registration);
}

}  // namespace

void run_session(std::shared_ptr<HostState> state, proto::Socket socket, proto::SecureSession secure,
                 SessionPath path) {
  try {
    run_session_unguarded(state, std::move(socket), std::move(secure), std::move(path));
  } catch (const std::exception& e) {
    log(fmt::format("session failed: {}", e.what()));
  } catch (...) {
    log("session failed");
  }
}

}  // namespace pellux::host::session
