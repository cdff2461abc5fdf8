// The session engine as a client reaches it: behind the real handshake and the record layer,
// with the fuzzer's bytes as the client's messages, against the fake desktop of the host's
// tests.
//
// The handshake runs once, at start-up, in memory (the host's HandshakeState and the client's
// ClientHandshake with fixed keys and fixed randomness); its two record keys are derived again
// from the transcript, checked against both sides' ciphers, and every input starts a fresh
// pair of ciphers from them. So one input costs a session, not 1.8 ms of Ed25519 and X25519.
//
// Input: byte 0 chooses the setting, the rest is the client's messages.
//   bits 0-1  the device: 0 paired, 1 unknown, 2 a remote-help grant (time-limited),
//             3 a grant that has expired
//   bit 2     receive_files off        bit 3  the connection comes from the internet
//   bits 4-5  the consent dialog's answer: 0 and 3 declined, 1 own device, 2 someone else's
//   bit 6     the stream start fails   bit 7  pairing_enabled off
// Each message: kind byte, then a 16-bit little-endian word: its low 14 bits are the payload
// length (cut to what is left), its top two bits how the record goes out:
//   0  sealed as the client's next record
//   1  sealed, with a bit of the tag flipped           } the stream ends after these:
//   2  the payload raw (a length prefix of its own)    } the host's reader cannot resync
//   3  an empty plaintext, sealed                       }
//
// The client side runs on the fuzzer's thread and run_session on a thread of its own, over a
// socket pair. A pairing request is followed by a ping, and the client waits for its pong and,
// when a consent dialog opened, for the dialog's StatusReply, as a real client waits: so what
// follows a pairing is handled as authorized or not by the input alone, not by the scheduler.
// The steady and Unix clocks stand still, the engine's sleeps return at once and the stream
// thread ticks once, at its start.
//
// Checks: every frame the host sends opens under the host-to-client key, in order, with a
// known kind; a device that was never authorized gets nothing but hello replies, pairing
// statuses and pongs; each barrier's pong echoes its ping; after the session no entry stays in
// the live-session list, no pairing flag stays set, and no thread of the session outlives it.
//
// The target runs in a network namespace of its own when it may create one (wake-on-LAN sends
// broadcasts; there they reach no network); otherwise wake-on-LAN messages are skipped. The
// threads the engine starts run on a pool of reused threads (ThreadPool below), and the
// settings and downloads live in /dev/shm: both only make an input cheaper.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <utility>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/encoding.h"
#include "common/thread_name.h"
#include "crypto/crypto.h"
#include "crypto/record_cipher.h"
#include "handshake/client_handshake.h"
#include "handshake/handshake_state.h"
#include "handshake/transcript.h"
#include "msg/kind.h"
#include "session/host_state.h"
#include "session/session_loop.h"
#include "store/host_key.h"
#include "store/settings_store.h"
#include "support/fake_platform.h"
#include "fixed_bytes.h"

using namespace pellux;
using proto::ByteArray;
using proto::Bytes;
using proto::ByteView;
using proto::MessageKind;

// Threads, reused. Under AddressSanitizer a thread's start and end cost more than a whole
// session without messages: the runtime reads the new thread's attributes (an allocation
// from an empty per-thread cache), clears the shadow of its stack, maps a signal stack and,
// on its first instrumented call, an 11 MiB stack-use-after-return fake stack, and unmaps
// them all at its end. A session starts three threads (writer, guard, stream) and a fourth
// for a consent dialog. So the target hands each pthread_create to an idle thread of its own
// pool, which runs the start routine as a new thread would: the engine's code is unchanged,
// and its threads still run concurrently, on warm stacks, with every check of the sanitizers.
// The handle that pthread_create gives out names the run, not the pool's thread; join and
// detach work on it. This also counts the runs still going, so the end of an input waits
// for its session's threads on a condition variable instead of polling the process's
// thread count.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

namespace {

class ThreadPool {
 public:
  struct Run {
    void* (*start)(void*) = nullptr;
    void* arg = nullptr;
    void* result = nullptr;
    bool done = false;
    bool detached = false;
  };

  static ThreadPool& get() {
    static ThreadPool* pool = new ThreadPool;  // never destroyed: threads may still use it at exit
    return *pool;
  }

  // Of the attributes only the detach state counts: every thread here asks for the default
  // stack (1 MiB, LLVMFuzzerInitialize), which the pool's threads have.
  int create(pthread_t* handle, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    int detach_state = PTHREAD_CREATE_JOINABLE;
    if (attr) (void)::pthread_attr_getdetachstate(attr, &detach_state);
    auto* run = new Run{start, arg, nullptr, false, detach_state == PTHREAD_CREATE_DETACHED};
    std::unique_lock lock(mutex_);
    if (idle_ <= queue_.size()) {
      // Every waiting thread has a run already: a new thread for the pool, which takes the
      // next run from the queue like any other.
      pthread_attr_t detached;
      ::pthread_attr_init(&detached);
      ::pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
      pthread_t thread;
      const int error = __interceptor_pthread_create(&thread, &detached, &ThreadPool::serve, this);
      ::pthread_attr_destroy(&detached);
      if (error != 0) {
        delete run;
        return error;
      }
    }
    runs_.insert(run);
    ++running_;
    queue_.push_back(run);
    work_.notify_one();
    *handle = reinterpret_cast<pthread_t>(run);
    return 0;
  }

  int join(pthread_t handle, void** result) {
    auto* run = reinterpret_cast<Run*>(handle);
    std::unique_lock lock(mutex_);
    if (!runs_.contains(run) || run->detached) return EINVAL;
    ended_.wait(lock, [run] { return run->done; });
    if (result) *result = run->result;
    runs_.erase(run);
    delete run;
    return 0;
  }

  int detach(pthread_t handle) {
    auto* run = reinterpret_cast<Run*>(handle);
    std::lock_guard lock(mutex_);
    if (!runs_.contains(run) || run->detached) return EINVAL;
    if (run->done) {
      runs_.erase(run);
      delete run;
    } else {
      run->detached = true;
    }
    return 0;
  }

  // Runs that have not returned yet.
  std::size_t running() {
    std::lock_guard lock(mutex_);
    return running_;
  }
  // Waits until no more than `count` runs are going; false after `limit`.
  bool wait_for_running(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [&] { return running_ <= count; });
  }

 private:
  static void* serve(void* self) {
    static_cast<ThreadPool*>(self)->serve_loop();
    return nullptr;
  }
  void serve_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      work_.wait(lock, [this] { return !queue_.empty(); });
      --idle_;
      Run* run = queue_.front();
      queue_.pop_front();
      lock.unlock();
      void* result = run->start(run->arg);
      proto::set_current_thread_name("fuzz-pool");
      lock.lock();
      run->result = result;
      run->done = true;
      --running_;
      if (run->detached) {
        runs_.erase(run);
        delete run;
      }
      ended_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable ended_;
  std::deque<Run*> queue_;
  std::set<Run*> runs_;  // joinable or still going
  std::size_t running_ = 0;
  std::size_t idle_ = 0;  // threads waiting for a run
};

}  // namespace

extern "C" int pthread_create(pthread_t* handle, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  return ThreadPool::get().create(handle, attr, start, arg);
}
extern "C" int pthread_join(pthread_t handle, void** result) { return ThreadPool::get().join(handle, result); }
extern "C" int pthread_detach(pthread_t handle) { return ThreadPool::get().detach(handle); }

namespace {

using pellux::fuzz::counting;
using pellux::fuzz::fixed;

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::size_t kMaxMessages = 512;
constexpr std::size_t kMaxStreamBytes = 64 * 1024;

// Standard error as it was before libFuzzer closed it (LLVMFuzzerInitialize).
int report_fd = 2;

[[noreturn]] void fail(const char* what) {
  const std::string line = std::string("session fuzz: ") + what + "\n";
  (void)!::write(report_fd, line.data(), line.size());
  std::abort();
}
void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// The session keys of one real handshake: host seed 00.., device seed 20.., client ephemeral
// 40.., host ephemeral 60.. (as the handshake targets and the benchmark).
struct Keys {
  proto::crypto::Ed25519Key device = proto::crypto::Ed25519Key::from_seed(counting(0x20));
  ByteArray<32> th2{};
  ByteArray<32> client_key{};
  proto::SecretArray<32> client_to_host;
  proto::SecretArray<32> host_to_client;

  Keys() {
    const auto host = proto::crypto::Ed25519Key::from_seed(counting(0x00));
    proto::ClientHandshake client(device, fixed(0x40));
    proto::HandshakeState state(host, fixed(0x60));
    auto init = client.make_init();
    check(init.has_value(), "handshake init");
    auto reply = state.on_init(*init);
    check(reply.has_value(), "handshake reply");
    auto finish = client.on_reply(*reply);
    check(finish.has_value(), "handshake finish");
    auto session = state.on_finish(finish->message);
    check(session.has_value(), "handshake session");
    th2 = session->th2;
    client_key = session->client_key;

    // The host's ephemeral secret is the fixed source's bytes; the client's ephemeral public
    // key opens its finish message.
    proto::SecretArray<32> host_ephemeral;
    fixed(0x60)(host_ephemeral.span());
    const auto shared = proto::crypto::x25519(
        host_ephemeral, std::span<const std::uint8_t, 32>(finish->message.data(), 32));
    proto::DirectionKeys keys = proto::derive_direction_keys(th2, shared);
    client_to_host = std::move(keys.client_to_host);
    host_to_client = std::move(keys.host_to_client);

    // The derived keys are the handshake's: each side's ciphers agree with them.
    const Bytes probe = proto::to_bytes(std::string_view("probe"));
    auto ours = proto::RecordCipher(client_to_host.span()).seal(probe);
    auto clients = finish->session.send.seal(probe);
    check(ours && clients && *ours == *clients, "client-to-host key");
    check(session->receive.open(*ours).has_value(), "host receive key");
    auto host_sealed = session->send.seal(probe);
    check(host_sealed && proto::RecordCipher(host_to_client.span()).open(*host_sealed).has_value(),
          "host-to-client key");
  }
};

const Keys& keys() {
  static const Keys k;
  return k;
}

// The platform of every HostState, handing each call to the fake of the running input.
class CurrentPlatform final : public host::platform::DesktopPlatform {
 public:
  void set(std::shared_ptr<host::test_support::FakePlatform> fake) {
    std::lock_guard lock(mutex_);
    fake_ = std::move(fake);
  }
  // Whether the dialog was asked since reset_consent, and since the input began.
  bool consent_asked() const { return consent_asked_.load(); }
  bool consent_asked_in_input() const { return asked_in_input_.load(); }
  void reset_consent() { consent_asked_.store(false); }
  void begin_input() {
    consent_asked_.store(false);
    asked_in_input_.store(false);
  }

  std::string os_name() override { return fake()->os_name(); }
  std::string computer_name() override { return fake()->computer_name(); }
  std::vector<proto::DisplayInfo> list_displays() override { return fake()->list_displays(); }
  std::expected<host::platform::VideoStream, std::string> start_video_stream(
      const host::platform::StreamParams& params, host::platform::OutgoingSink sink) override {
    return fake()->start_video_stream(params, std::move(sink));
  }
  std::optional<host::platform::ModeGuard> fit_display_mode(std::optional<host::platform::DisplayId> display_id,
                                                            std::int64_t client_width,
                                                            std::int64_t client_height) override {
    return fake()->fit_display_mode(display_id, client_width, client_height);
  }
  std::unique_ptr<host::platform::InputInjector> new_input_injector() override {
    return fake()->new_input_injector();
  }
  std::optional<std::string> read_clipboard_text() override { return fake()->read_clipboard_text(); }
  host::platform::SystemStatus write_clipboard_text(std::string_view text) override {
    return fake()->write_clipboard_text(text);
  }
  std::optional<Bytes> read_clipboard_image() override { return fake()->read_clipboard_image(); }
  void write_clipboard_image(ByteView png) override { fake()->write_clipboard_image(png); }
  std::uint32_t clipboard_sequence() override { return fake()->clipboard_sequence(); }
  host::platform::CursorResult cursor_state(const proto::DisplayInfo& display,
                                            host::platform::CursorSlot& slot) override {
    return fake()->cursor_state(display, slot);
  }
  host::platform::ConsentAnswer pairing_consent(std::string_view device_name, std::string_view number,
                                                std::optional<std::uint32_t> requested_seconds) override {
    consent_asked_.store(true);
    asked_in_input_.store(true);
    return fake()->pairing_consent(device_name, number, requested_seconds);
  }
  void tray_notification(std::string_view text) override { fake()->tray_notification(text); }
  host::platform::SystemStatus lock_workstation() override { return fake()->lock_workstation(); }
  void set_keep_awake(bool keep_awake) override { fake()->set_keep_awake(keep_awake); }
  std::filesystem::path downloads_folder() override { return fake()->downloads_folder(); }
  std::vector<std::string> mac_addresses() override { return fake()->mac_addresses(); }
  std::expected<host::platform::Screenshot, std::string> screenshot(
      std::optional<host::platform::DisplayId> display_id, std::optional<std::uint32_t> max_size) override {
    return fake()->screenshot(display_id, max_size);
  }
  std::expected<host::platform::UiTree, std::string> ui_tree() override { return fake()->ui_tree(); }

 private:
  std::shared_ptr<host::test_support::FakePlatform> fake() const {
    std::lock_guard lock(mutex_);
    return fake_;
  }

  mutable std::mutex mutex_;
  std::shared_ptr<host::test_support::FakePlatform> fake_;
  std::atomic<bool> consent_asked_{false};
  std::atomic<bool> asked_in_input_{false};
};

// The folders of this process (settings, downloads): pellux-session-fuzz-<pid> in /dev/shm,
// or in the temporary folder where there is none. The settings store flushes every write
// (fsync) and a pairing writes twice, once for the pairing and once when the target puts the
// settings back; on a disk others use, that wait was most of such an input's time, while
// memory-backed files make it return at once. libFuzzer ends a run without running static
// destructors, so each run first removes the folders of runs whose process is gone.
std::filesystem::path scratch_folder() {
  std::error_code ignored;
  const std::filesystem::path shm = "/dev/shm";
  if (std::filesystem::is_directory(shm, ignored) && ::access(shm.c_str(), W_OK | X_OK) == 0) return shm;
  return std::filesystem::temp_directory_path();
}

struct Folders {
  std::filesystem::path root;
  Folders() {
    const auto temp = scratch_folder();
    const std::string prefix = "pellux-session-fuzz-";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(temp, ignored)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(prefix)) continue;
      const char* digits = name.c_str() + prefix.size();
      char* end = nullptr;
      const long pid = std::strtol(digits, &end, 10);
      if (end == digits || *end != 0 || pid <= 0) continue;
      if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        std::filesystem::remove_all(entry.path(), ignored);
      }
    }
    root = temp / (prefix + std::to_string(::getpid()));
    std::filesystem::remove_all(root, ignored);
    std::filesystem::create_directories(root / "downloads");
  }
  ~Folders() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path downloads() const { return root / "downloads"; }
};

// The thread that runs each input's run_session, as an accept thread would: one for the whole
// run, idle between inputs (a thread per input would be a fifth thread start per session).
class ServerThread {
 public:
  ServerThread() : thread_([this] { serve(); }) {}
  ~ServerThread() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  void start(std::move_only_function<void()> job) {
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
    busy_ = true;
    changed_.notify_all();
  }
  // Waits until the job has returned (and what it held is gone).
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return quit_ || job_; });
      if (quit_) return;
      std::move_only_function<void()> job = std::exchange(job_, nullptr);
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::move_only_function<void()> job_;  // guarded by mutex_
  bool busy_ = false;                    // guarded by mutex_: from start until the job is gone
  bool quit_ = false;                    // guarded by mutex_
  std::thread thread_;
};

struct World {
  Folders folders;
  std::shared_ptr<CurrentPlatform> platform = std::make_shared<CurrentPlatform>();
  host::store::HostKey host_key = host::store::HostKey::from_seed(counting(0x00));
  std::string client_id = proto::hex_lower(keys().client_key);
  bool own_network = false;
  // The threads that run for the whole run (the server thread, libFuzzer's): counted at the
  // first input.
  std::optional<std::size_t> baseline_threads;
  // One HostState per kind of device and switch setting (bits 0, 1, 2 and 7 of byte 0),
  // made when first needed; the settings that a pairing changes are put back after each input.
  std::array<std::shared_ptr<host::session::HostState>, 16> states;
  std::array<host::store::Settings, 16> initial;
  ServerThread server;  // last: it goes first
};

World& world() {
  static World w;
  return w;
}

host::store::Settings settings_for(unsigned index, const std::string& client_id) {
  host::store::Settings s;
  switch (index & 3) {
    case 0:
      s.trusted.push_back({client_id, "Phone", std::nullopt});
      break;
    case 2:
      s.trusted.push_back({client_id, "Helper", kNow + 3600});
      break;
    case 3:
      s.trusted.push_back({client_id, "Helper", kNow - 60});
      break;
    default:
      break;
  }
  s.receive_files = (index & 4) == 0;
  s.pairing_enabled = (index & 8) == 0;
  return s;
}

host::session::HostState& state_for(unsigned index) {
  World& w = world();
  if (!w.states[index]) {
    w.initial[index] = settings_for(index, w.client_id);
    const auto folder = w.folders.root / ("settings-" + std::to_string(index));
    std::filesystem::create_directories(folder);
    auto store = std::make_shared<host::store::SettingsStore>(folder, w.initial[index], w.host_key.copy(),
                                                               [] { return kNow; });
    auto state = std::make_shared<host::session::HostState>(store, "1111 2222 3333", w.platform,
                                                            w.host_key.copy(), 47800);
    state->clocks.unix = [] { return kNow; };
    const auto steady = host::session::SteadyClock::now();
    state->clocks.steady = [steady] { return steady; };
    state->clocks.sleep = [](std::chrono::milliseconds) {};
    state->clocks.stream_tick = std::chrono::hours(24);
    w.initial[index] = store->snapshot();
    w.states[index] = std::move(state);
  }
  return *w.states[index];
}

std::shared_ptr<host::test_support::FakePlatform> fake_for(std::uint8_t flags) {
  namespace platform = host::platform;
  auto fake = std::make_shared<host::test_support::FakePlatform>();
  fake->set_os_name("TestOS");
  fake->set_computer_name("Desk");
  fake->set_adapters({{{platform::RecordedOutput{true, {0, 0, 1920, 1080}, 60.0}}}});
  fake->set_mac_addresses({"0a:1b:2c:3d:4e:5f"});
  fake->set_downloads_folder(world().folders.downloads());
  fake->set_cursor(host::test_support::FakeCursor{0.5, 0.5, true, std::nullopt});
  switch ((flags >> 4) & 3) {
    case 1:
      fake->set_consent_answer(platform::consent::OwnDevice{});
      break;
    case 2:
      fake->set_consent_answer(platform::consent::SomeoneElsesDevice{600});
      break;
    default:
      fake->set_consent_answer(platform::consent::Declined{});
      break;
  }
  host::test_support::FakeStreamScript script;
  if (flags & 0x40) script.start_error = "encoder failed";
  fake->set_stream_script(script);
  return fake;
}

// The client's end of the connection.
class ClientEnd {
 public:
  explicit ClientEnd(int fd) : fd_(fd), seal_(keys().client_to_host.span()), open_(keys().host_to_client.span()) {}
  ~ClientEnd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClientEnd(const ClientEnd&) = delete;
  ClientEnd& operator=(const ClientEnd&) = delete;

  // False once the host has closed its end.
  bool write(ByteView bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool send_record(ByteView plaintext, bool flip_tag = false) {
    auto body = seal_.seal(plaintext);
    check(body.has_value(), "seal");
    if (flip_tag) body->back() ^= 0x01;
    Bytes frame(4);
    proto::put_u32_be(frame.data(), static_cast<std::uint32_t>(body->size()));
    proto::append(frame, *body);
    return write(frame);
  }
  bool send_message(MessageKind kind, ByteView payload) {
    Bytes plain{proto::to_byte(kind)};
    plain.insert(plain.end(), payload.begin(), payload.end());
    return send_record(plain);
  }

  void end_writing() { ::shutdown(fd_, SHUT_WR); }

  struct Frame {
    MessageKind kind;
    Bytes payload;
  };
  // The next frame from the host; nothing at the end of the stream. Every frame must open.
  std::optional<Frame> read_frame() {
    std::uint8_t prefix[4];
    if (!read_exact(prefix, 4, true)) return std::nullopt;
    const std::uint32_t length = proto::get_u32_be(prefix);
    check(length >= 1 + proto::RecordCipher::kTagSize, "host frame shorter than a record");
    Bytes body(length);
    check(read_exact(body.data(), body.size(), false), "host frame cut short");
    auto plain = open_.open(body);
    check(plain.has_value(), "host frame does not open");
    check(!plain->empty(), "host frame without a kind");
    const MessageKind kind = proto::kind_from_byte((*plain)[0]);
    check(kind != MessageKind::Unknown, "host frame of an unknown kind");
    return Frame{kind, Bytes(plain->begin() + 1, plain->end())};
  }

 private:
  bool read_exact(std::uint8_t* out, std::size_t size, bool end_allowed) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::recv(fd_, out + done, size - done, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == ECONNRESET || errno == EPIPE)) return false;
      check(n >= 0, "client read failed");
      if (n == 0) {
        check(end_allowed && done == 0, "host stream ends inside a frame");
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_;
  proto::RecordCipher seal_;
  proto::RecordCipher open_;
};

// What the client saw of one session.
struct Observed {
  bool only_public_kinds = true;  // hello replies, pairing statuses and pongs only
  void saw(MessageKind kind) {
    if (kind != MessageKind::HelloReply && kind != MessageKind::Status && kind != MessageKind::Pong) {
      only_public_kinds = false;
    }
  }
};

void wait_for_session_threads() {
  World& w = world();
  check(ThreadPool::get().wait_for_running(*w.baseline_threads, std::chrono::seconds(10)),
        "a thread of the session outlived it");
}

void clear_downloads() {
  const auto folder = world().folders.downloads();
  if (std::filesystem::is_empty(folder)) return;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(entry.path());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The engine logs every session to standard error; libFuzzer keeps its own output and the
  // sanitizers' reports on a copy of it when asked to close it.
  report_fd = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (report_fd < 0) report_fd = 2;
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  static char close_stderr[] = "-close_fd_mask=2";
  args.push_back(close_stderr);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();

  // Threads get 1 MiB of stack, as on Windows, instead of the 8 MiB of RLIMIT_STACK: the
  // sanitizer clears the shadow of a thread's whole stack when it starts and ends, and a
  // session starts four threads.
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    (void)::pthread_attr_setstacksize(&attributes, std::size_t{1} << 20);
    (void)::pthread_setattr_default_np(&attributes);
    ::pthread_attr_destroy(&attributes);
  }

  proto::crypto::init();
  world().own_network = ::unshare(CLONE_NEWNET) == 0;
  (void)keys();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  World& w = world();
  if (!w.baseline_threads) w.baseline_threads = ThreadPool::get().running();
  const std::uint8_t flags = data[0];
  const unsigned index = (flags & 7u) | ((flags & 0x80u) ? 8u : 0u);
  host::session::HostState& host = state_for(index);
  std::shared_ptr<host::session::HostState> host_ptr = w.states[index];
  w.platform->set(fake_for(flags));
  w.platform->begin_input();
  const bool internet = (flags & 0x08) != 0;
  const bool known_device = (flags & 3) == 0 || (flags & 3) == 2;
  const bool consent_allows = ((flags >> 4) & 3) == 1 || ((flags >> 4) & 3) == 2;

  int fds[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socket pair");
  for (int fd : fds) {
    const int buffer = 1 << 20;
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  }
  ClientEnd client(fds[0]);

  proto::SecureSession secure{keys().th2, keys().client_key, proto::RecordCipher(keys().host_to_client.span()),
                              proto::RecordCipher(keys().client_to_host.span())};
  w.server.start([host_ptr, socket = proto::Socket(fds[1]), secure = std::move(secure), internet]() mutable {
    host::session::run_session(host_ptr, std::move(socket), std::move(secure),
                               host::session::SessionPath{host::session::kPathLabelDirect, internet, "192.0.2.7:50000",
                                                          std::nullopt});
  });

  Observed observed;
  std::uint8_t barrier = 0;
  std::size_t at = 1;
  std::size_t written = 0;
  bool open = true;
  for (std::size_t count = 0; open && at + 3 <= size && count < kMaxMessages && written < kMaxStreamBytes; ++count) {
    const std::uint8_t kind = data[at];
    const unsigned word = data[at + 1] | (unsigned{data[at + 2]} << 8);
    at += 3;
    const std::size_t length = std::min<std::size_t>(word & 0x3FFF, size - at);
    const ByteView payload(data + at, length);
    at += length;
    written += length + 25;
    const bool pairing = proto::kind_from_byte(kind) == MessageKind::Pair && (word >> 14) == 0;
    // The dialog of an earlier request has answered (its StatusReply was read), so a dialog
    // seen from now on is this request's.
    if (pairing) w.platform->reset_consent();
    switch (word >> 14) {
      case 0: {
        if (proto::kind_from_byte(kind) == MessageKind::Wake && !w.own_network) continue;
        Bytes plain{kind};
        plain.insert(plain.end(), payload.begin(), payload.end());
        open = client.send_record(plain);
        break;
      }
      case 1: {
        Bytes plain{kind};
        plain.insert(plain.end(), payload.begin(), payload.end());
        (void)client.send_record(plain, true);
        open = false;
        break;
      }
      case 2:
        (void)client.write(payload);
        open = false;
        break;
      default:
        (void)client.send_record({});
        open = false;
        break;
    }
    if (!open || !pairing) continue;

    // A pairing request: the client waits for the ping after it and, when a consent dialog
    // opened, for the dialog's answer. A request gives one StatusReply at most: a refusal of
    // the loop (before the pong) or the dialog's answer (before or after it).
    const Bytes ping{0xB0, ++barrier};
    if (!client.send_message(MessageKind::Ping, ping)) break;
    bool ponged = false;
    bool answered = false;
    while (!ponged) {
      auto frame = client.read_frame();
      if (!frame) break;
      observed.saw(frame->kind);
      answered = answered || frame->kind == MessageKind::Status;
      ponged = frame->kind == MessageKind::Pong && frame->payload == ping;
    }
    if (!ponged) {
      open = false;
      break;
    }
    const bool dialog = w.platform->consent_asked() || host.pairing_in_progress.load();
    while (dialog && !answered) {
      auto frame = client.read_frame();
      if (!frame) {
        open = false;
        break;
      }
      observed.saw(frame->kind);
      answered = frame->kind == MessageKind::Status;
    }
  }
  client.end_writing();
  while (auto frame = client.read_frame()) observed.saw(frame->kind);
  w.server.wait();

  if (!known_device && !(w.platform->consent_asked_in_input() && consent_allows)) {
    check(observed.only_public_kinds, "a device that was never authorized got more than hello, status and pong");
  }
  check(host.sessions.size() == 0, "a live-session entry outlived its session");
  check(!host.pairing_in_progress.load(), "the pairing flag outlived the session");

  // Nothing of this input reaches the next one.
  wait_for_session_threads();
  w.platform->set(nullptr);
  {
    std::lock_guard lock(host.pairing_attempts.mutex);
    host.pairing_attempts.times.clear();
  }
  if (!(host.settings->snapshot() == w.initial[index])) {
    host.settings->update([&](host::store::Settings& s) { s = w.initial[index]; });
  }
  clear_downloads();
  return 0;
}
