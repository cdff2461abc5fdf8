// pellux-test-host: the host the end-to-end tests and the load test start as a child
// process. It is the real session engine (admission, connection setup, the session loop with
// hello, pairing, dispatch, streaming, files and automation, the expiry of grants), the real
// settings store, host key and log, on the tests' FakePlatform (options.h), listening on
// 127.0.0.1 only. Never shipped.
//
// Start-up prints "listening on PORT" on standard output once connections are accepted.
// Standard input is the control channel (control.h); the process ends when it closes, or
// at SIGTERM or SIGINT, without joining its threads, as the host itself does.
//
// Time: the engine's Unix and steady clocks are the system's plus an offset that the
// control command "advance" moves, so grants and guards end without waiting for them.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "common/thread_name.h"
#include "control.h"
#include "frame/socket.h"
#include "log/log.h"
#include "observed_platform.h"
#include "options.h"
#include "session/admission.h"
#include "session/host_state.h"
#include "session/remote_help.h"
#include "session/session_loop.h"
#include "store/host_key.h"
#include "store/settings.h"
#include "store/settings_store.h"
#include "store/tests/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace pellux::e2e {
namespace {

using namespace host;

// A valid 1x1 PNG (one opaque black pixel).
constexpr std::uint8_t kOnePixelPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9C, 0x63, 0x60, 0x60, 0x60, 0xF8, 0x0F, 0x00, 0x01, 0x04, 0x01, 0x00, 0x5F, 0xE5,
    0xC3, 0x4B, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::_Exit(code);
}

// The expiry ticker of the host: once a second, the grants that are due end.
[[noreturn]] void expiry_loop(std::shared_ptr<session::HostState> state) {
  proto::set_current_thread_name("vc-expiry");
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    session::expire_tick(*state);
  }
}

[[noreturn]] void signal_loop(sigset_t signals) {
  proto::set_current_thread_name("vc-signals");
  int received = 0;
  sigwait(&signals, &received);
  log(fmt::format("test host: signal {}, ending", received));
  end_process(0);
}

int run(std::span<const std::string_view> args) {
  auto parsed = parse_options(args);
  if (!parsed) {
    std::fprintf(stderr, "pellux-test-host: %s\n", parsed.error().c_str());
    return 2;
  }
  const TestHostOptions& o = *parsed;

  // Blocked before any thread starts, so only the signal thread receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that goes away while the writer sends must not end the process.
  signal(SIGPIPE, SIG_IGN);

  std::error_code ec;
  std::filesystem::create_directories(o.data, ec);
  open_log(o.data);
  auto clock = std::make_shared<TestClock>();

  // Data protection that never touches the user's keyring; everything else of the store is
  // the host's own.
  const store::KeyProtection protection = store::testing::FakeProtection{}.protection();
  store::Settings settings = store::load(o.data);
  settings.pairing_enabled = o.pairing_enabled;
  settings.receive_files = o.receive_files;
  for (const PrePaired& p : o.paired) {
    std::erase_if(settings.trusted, [&](const store::TrustedClient& t) { return t.public_key == p.client_id; });
    std::optional<std::int64_t> expires;
    if (p.seconds) expires = clock->unix_now() + *p.seconds;
    settings.trusted.push_back({p.client_id, "Paired before start", expires});
  }
  store::HostKey key = *store::load_or_create(o.data, protection);
  auto store_ptr = std::make_shared<store::SettingsStore>(
      o.data, std::move(settings), [clock] { return clock->unix_now(); }, protection);
  (void)store_ptr->save();  // the list as this run starts, signed, so the file matches it

  auto fake = std::make_shared<test_support::FakePlatform>();
  // The name a real host built for this system reports, so that clients meet the true
  // value here too.
#if defined(_WIN32)
  fake->set_os_name("Windows");
#else
  fake->set_os_name("Linux");
#endif
  fake->set_computer_name(o.name);
  fake->set_adapters({{{platform::RecordedOutput{true, {0, 0, 1920, 1080}, 60.0}}}});
  fake->set_mac_addresses({"0a:1b:2c:3d:4e:5f"});
  fake->set_downloads_folder(o.downloads.value_or(o.data / "Downloads"));
  test_support::FakeStreamScript script;
  script.frames_per_second = o.fps;
  script.start_error = o.stream_error;
  fake->set_stream_script(script);
  apply_consent(*fake, o.consent);
  // What the automation channel finds: a 1x1 PNG of the main display, and a small tree.
  fake->set_screenshot_result(platform::Screenshot{
      .png = proto::Bytes(std::begin(kOnePixelPng), std::end(kOnePixelPng)),
      .width = 1,
      .height = 1,
      .display = proto::DisplayInfo{0, "Display 1", 1920, 1080, 1920, 1080, 60, true},
      .rect = {0, 0, 1920, 1080}});
  fake->set_ui_tree_result(platform::UiTree{
      "Notepad", proto::UiNode{.role = "window",
                               .title = "notes.txt - Notepad",
                               .frame = std::array<double, 4>{0, 0, 800, 600},
                               .children = {proto::UiNode{.role = "edit", .value = "hello"}}}});
  auto platform = std::make_shared<ObservedPlatform>(fake);
  (void)platform->list_displays();  // fills the geometry tables, as start-up does

  proto::net_init();
  auto listener = proto::Listener::bind(o.address, o.port);
  if (!listener) {
    std::fprintf(stderr, "pellux-test-host: cannot listen: %s\n", listener.error().text().c_str());
    return 1;
  }
  const std::uint16_t port = listener->port();
  const std::string host_id = key.host_id();
  auto state = std::make_shared<session::HostState>(store_ptr, host_id, platform, std::move(key), port);
  state->clocks.unix = [clock] { return clock->unix_now(); };
  state->clocks.steady = [clock] { return clock->steady_now(); };
  state->direct_peer_present = [] { return false; };

  std::thread(signal_loop, stop_signals).detach();
  std::thread(expiry_loop, state).detach();
  // The host's own accept thread: admission limits, then the connection setup (handshake
  // guard, handshake, socket options) and the session loop on a "vc-conn" thread.
  std::thread([state, listener = std::move(*listener)]() mutable {
    proto::set_current_thread_name("vc-accept");
    session::AcceptLoopOptions options;
    options.now = state->clocks.steady;
    session::accept_loop(std::move(listener), session::ActiveConnections::create(),
                         session::direct_connection_handler(state), std::move(options));
  }).detach();
  log(fmt::format("test host: listening on port {}", port));
  std::cout << "listening on " << port << std::endl;

  Control control(state, platform, clock);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << control.handle(line) << std::flush;
  }
  log("test host: control channel closed, ending");
  end_process(0);
}

}  // namespace
}  // namespace pellux::e2e

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return pellux::e2e::run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pellux-test-host: %s\n", e.what());
    return 1;
  }
}
