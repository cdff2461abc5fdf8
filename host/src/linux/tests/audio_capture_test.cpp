// The audio thread against a real sound server: each test starts a private pulseaudio with
// null sinks on a socket of its own (never the user's server), plays known tones into a sink
// through libpulse's simple API, and decodes the kind-16 packets that reach the connection.
#include "linux/audio_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "common/thread_name.h"
#include "crypto/record_cipher.h"
#include "frame/byte_sink.h"
#include "frame/frame_sender.h"
#include "msg/kind.h"
#include "support/log_lines.h"
#include "support/recording_connection.h"

namespace pellux::host::linux_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::RecordedFrame;
using test_support::RecordingConnection;

// Guards against a broken build hanging; none of them is a measure of speed.
constexpr auto kGuard = 20s;

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  return false;
}

template <typename Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds guard = kGuard) {
  const auto until = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Runs a program with `env` as its whole environment; its exit status, or -1.
int run_program(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Quiet: pactl prints the index of a loaded module.
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) ::dup2(null_fd, STDOUT_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A pulseaudio of the test's own: runtime, state and home folders in a fresh temporary
// folder, one null sink "t" (48000 Hz stereo) and a native socket with anonymous access.
class PrivateServer {
 public:
  PrivateServer() {
    std::string pattern = (fs::temp_directory_path() / "pellux-audio-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    for (const char* sub : {"home", "runtime", "state"}) fs::create_directories(dir_ / sub);
    std::ofstream(dir_ / "client.conf") << "autospawn = no\n";
  }
  ~PrivateServer() {
    stop();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  std::string socket_path() const { return (dir_ / "native").string(); }
  std::string address() const { return "unix:" + socket_path(); }
  const fs::path& dir() const { return dir_; }

  // Starts the server (again, on the same socket, after a kill) and waits until it accepts.
  ::testing::AssertionResult start() {
    stop();
    fs::remove(socket_path());
    const std::vector<std::string> args = {
        "/usr/bin/pulseaudio",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "-n",
        "--use-pid-file=no",
        "--realtime=no",
        "--high-priority=no",
        "--log-target=stderr",
        "--load=module-null-sink sink_name=t rate=48000 channels=2",
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_path()};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> env = environment();
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int log_fd =
        ::open((dir_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
      // The server dies with the test process, however that ends.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (log_fd >= 0) {
        ::dup2(log_fd, STDOUT_FILENO);
        ::dup2(log_fd, STDERR_FILENO);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (log_fd >= 0) ::close(log_fd);
    if (pid_ < 0) return ::testing::AssertionFailure() << "fork failed";
    if (!wait_until([&] { return accepts() || exited(); }, 15s) || exited()) {
      return ::testing::AssertionFailure() << "pulseaudio did not start; its log:\n"
                                           << server_log();
    }
    return ::testing::AssertionSuccess();
  }

  // The server vanishes at once, as after a crash.
  void kill_now() { end(SIGKILL); }
  void stop() { end(SIGTERM); }

  // pactl against this server only; true when it succeeded.
  bool pactl(std::vector<std::string> args) const {
    args.insert(args.begin(), {"/usr/bin/timeout", "10", "/usr/bin/pactl"});
    std::vector<std::string> env = environment();
    env.push_back("PULSE_SERVER=" + address());
    return run_program(args, env) == 0;
  }

  std::string server_log() const {
    std::ifstream in(dir_ / "server.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::vector<std::string> environment() const {
    return {"PATH=/usr/bin:/bin",
            "HOME=" + (dir_ / "home").string(),
            "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
            "PULSE_RUNTIME_PATH=" + (dir_ / "runtime").string(),
            "PULSE_STATE_PATH=" + (dir_ / "state").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "home").string(),
            "PULSE_CLIENTCONFIG=" + (dir_ / "client.conf").string(),
            "PULSE_COOKIE=" + (dir_ / "cookie").string(),
            "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  }

  bool accepts() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = socket_path();
    std::copy_n(path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path), addr.sun_path);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  bool exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }

  void end(int signal_number) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal_number);
    if (!wait_until([&] { return exited(); }, 5s)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  fs::path dir_;
  pid_t pid_ = -1;
};

// Plays a sine per channel into one sink until destroyed or the server goes away.
class TonePlayer {
 public:
  TonePlayer(const std::string& server, const std::string& sink, std::uint32_t rate,
             std::vector<double> hertz)
      : rate_(rate), hertz_(std::move(hertz)) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, rate_,
                                static_cast<std::uint8_t>(hertz_.size())};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(50'000, &format));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    simple_ = pa_simple_new(server.c_str(), "pellux audio test", PA_STREAM_PLAYBACK, sink.c_str(),
                            "tone", &format, nullptr, &attr, &error);
    if (simple_ == nullptr) {
      error_ = pa_strerror(error);
      return;
    }
    thread_ = std::thread([this] { play(); });
  }
  ~TonePlayer() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (simple_ != nullptr) pa_simple_free(simple_);
  }
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  const std::string& error() const { return error_; }

 private:
  void play() {
    const std::size_t channels = hertz_.size();
    const std::size_t frames = rate_ / 100;  // 10 ms a write
    std::vector<float> chunk(frames * channels);
    std::uint64_t n = 0;
    while (!done_) {
      for (std::size_t j = 0; j < frames; ++j, ++n) {
        for (std::size_t c = 0; c < channels; ++c) {
          chunk[j * channels + c] = static_cast<float>(
              0.5 * std::sin(2 * std::numbers::pi * hertz_[c] * static_cast<double>(n) / rate_));
        }
      }
      int error = 0;
      if (pa_simple_write(simple_, chunk.data(), chunk.size() * sizeof(float), &error) < 0) return;
    }
  }

  std::uint32_t rate_;
  std::vector<double> hertz_;
  pa_simple* simple_ = nullptr;
  std::string error_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The thread's log lines, as they come, with a wait for lines from the capture thread.
class LogLines : public test_support::LogLines {
 public:
  bool wait_for(std::string_view prefix, std::size_t times = 1) const {
    return wait_until([&] { return count_starting(prefix) >= times; });
  }
};

// The audio of the kind-16 frames of one sample rate, decoded from the wire layout:
// u32 big-endian rate, channel count 2, then little-endian 16-bit pairs.
struct Decoded {
  std::vector<std::int16_t> left;
  std::vector<std::int16_t> right;
  std::size_t packets = 0;
  bool well_formed = true;
};

Decoded decode(const std::vector<RecordedFrame>& frames, std::uint32_t rate) {
  Decoded out;
  for (const RecordedFrame& frame : frames) {
    if (frame.kind != proto::MessageKind::Audio) continue;
    const proto::Bytes& p = frame.payload;
    if (p.size() < 5 || p[4] != 2 || (p.size() - 5) % 4 != 0) {
      out.well_formed = false;
      continue;
    }
    if (proto::get_u32_be(p.data()) != rate) continue;
    ++out.packets;
    for (std::size_t i = 5; i + 3 < p.size(); i += 4) {
      out.left.push_back(static_cast<std::int16_t>(p[i] | (p[i + 1] << 8)));
      out.right.push_back(static_cast<std::int16_t>(p[i + 2] | (p[i + 3] << 8)));
    }
  }
  return out;
}

struct ToneReading {
  double hertz = 0;
  int peak = 0;
};

// Frequency (upward zero crossings) and peak of 0.5 s of one channel, taken 50 ms after the
// tone first shows; nothing while less than that has been captured.
std::optional<ToneReading> read_tone(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
  const auto loud = std::find_if(samples.begin(), samples.end(),
                                 [](std::int16_t s) { return std::abs(s) > 4000; });
  if (loud == samples.end()) return std::nullopt;
  const std::size_t begin = static_cast<std::size_t>(loud - samples.begin()) + rate / 20;
  const std::size_t length = rate / 2;
  if (samples.size() < begin + length) return std::nullopt;
  ToneReading reading;
  int crossings = 0;
  for (std::size_t i = begin + 1; i < begin + length; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    reading.peak = std::max(reading.peak, std::abs(static_cast<int>(samples[i])));
  }
  reading.hertz = crossings * 2.0;  // crossings in half a second
  return reading;
}

class AudioCaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!on_path("pulseaudio")) return;
    // This process's own libpulse clients (the capture and the tone players) read their
    // client.conf and cookie from the test's folder, never from the user's home.
    std::string pattern = (fs::temp_directory_path() / "pellux-audio-client-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    client_dir_ = pattern;
    std::ofstream(client_dir_ / "client.conf") << "autospawn = no\n";
    ::setenv("PULSE_CLIENTCONFIG", (client_dir_ / "client.conf").c_str(), 1);
    ::setenv("PULSE_COOKIE", (client_dir_ / "cookie").c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (client_dir_.empty()) return;
    std::error_code ignored;
    fs::remove_all(client_dir_, ignored);
    client_dir_.clear();
  }

  void SetUp() override {
    if (!on_path("pulseaudio")) GTEST_SKIP() << "pulseaudio is not installed (package pulseaudio)";
    ASSERT_TRUE(server_.start());
  }

  AudioCaptureThread start(const platform::OutgoingSink& sink, std::string server = {}) {
    AudioCaptureOptions options;
    options.server = server.empty() ? server_.address() : std::move(server);
    options.log = log_.sink();
    auto thread =
        start_audio_capture(sink, std::make_shared<std::atomic<bool>>(false), std::move(options));
    if (!thread) {
      ADD_FAILURE() << "no thread: " << thread.error();
      std::abort();  // nothing of the test can run without it
    }
    return std::move(*thread);
  }

  bool thread_named_vc_audio() const {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      if (std::getline(comm, name) && name == "vc-audio") return true;
    }
    return false;
  }

  static inline fs::path client_dir_;
  PrivateServer server_;
  LogLines log_;
};

TEST_F(AudioCaptureTest, CapturesTheDefaultSinksToneAtItsRateInLeftRightOrder) {
  RecordingConnection connection;
  AudioCaptureThread capture = start(connection.sender());
  ASSERT_TRUE(log_.wait_for("audio loopback ")) << log_.dump() << server_.server_log();
  EXPECT_EQ(log_.lines().front(), "audio loopback 48000 Hz, 2 ch, 32-bit");
  EXPECT_TRUE(thread_named_vc_audio());

  // Different tones left and right, so a swapped or duplicated channel shows.
  TonePlayer tone(server_.address(), "t", 48000, {1000.0, 1500.0});
  ASSERT_EQ(tone.error(), "");
  std::optional<ToneReading> left, right;
  ASSERT_TRUE(wait_until([&] {
    const Decoded audio = decode(connection.frames(), 48000);
    left = read_tone(audio.left, 48000);
    right = read_tone(audio.right, 48000);
    return left && right;
  })) << "no tone captured";
  ASSERT_TRUE(capture.stop_and_wait(kGuard));

  EXPECT_NEAR(left->hertz, 1000.0, 20.0);
  EXPECT_NEAR(right->hertz, 1500.0, 20.0);
  // Amplitude 0.5 of full scale: 0.5 × 32767.
  EXPECT_NEAR(left->peak, 16383, 400);
  EXPECT_NEAR(right->peak, 16383, 400);

  const std::vector<RecordedFrame> frames = connection.frames();
  ASSERT_FALSE(frames.empty());
  const proto::Bytes& first = frames.front().payload;
  ASSERT_GE(first.size(), 5u);
  EXPECT_EQ(proto::Bytes(first.begin(), first.begin() + 5),
            (proto::Bytes{0x00, 0x00, 0xBB, 0x80, 0x02}));
  const Decoded all = decode(frames, 48000);
  EXPECT_TRUE(all.well_formed);
  EXPECT_EQ(all.packets, frames.size()) << "every frame is an audio packet at the sink's rate";
}

TEST_F(AudioCaptureTest, SilenceGivesZeroSamples) {
  RecordingConnection connection;
  AudioCaptureThread capture = start(connection.sender());
  // Nothing plays into the null sink: its monitor delivers silence.
  ASSERT_TRUE(connection.wait_for_frames(30)) << log_.dump();
  ASSERT_TRUE(capture.stop_and_wait(kGuard));

  const Decoded audio = decode(connection.frames(), 48000);
  EXPECT_TRUE(audio.well_formed);
  ASSERT_FALSE(audio.left.empty());
  // Small fragments, about 10 ms each: with only the monitor stream attached, the fragment
  // size asked for is what sets the null sink's pace (its default is 2 s).
  EXPECT_LE(audio.left.size() / audio.packets, 48000u / 50) << audio.left.size() / audio.packets;
  EXPECT_TRUE(std::all_of(audio.left.begin(), audio.left.end(), [](auto s) { return s == 0; }));
  EXPECT_TRUE(std::all_of(audio.right.begin(), audio.right.end(), [](auto s) { return s == 0; }));
}

TEST_F(AudioCaptureTest, FollowsANewDefaultSinkWithItsRateAndChannels) {
  if (!on_path("pactl")) GTEST_SKIP() << "pactl is not installed (package pulseaudio-utils)";
  RecordingConnection connection;
  AudioCaptureThread capture = start(connection.sender());
  ASSERT_TRUE(log_.wait_for("audio loopback 48000 Hz, 2 ch")) << log_.dump();

  ASSERT_TRUE(server_.pactl(
      {"load-module", "module-null-sink", "sink_name=m", "rate=44100", "channels=1"}));
  ASSERT_TRUE(server_.pactl({"set-default-sink", "m"}));
  ASSERT_TRUE(log_.wait_for("audio output changed; following the new default device"))
      << log_.dump();
  ASSERT_TRUE(log_.wait_for("audio loopback 44100 Hz, 1 ch, 32-bit")) << log_.dump();

  TonePlayer tone(server_.address(), "m", 44100, {1000.0});
  ASSERT_EQ(tone.error(), "");
  std::optional<ToneReading> reading;
  ASSERT_TRUE(wait_until([&] {
    return (reading = read_tone(decode(connection.frames(), 44100).left, 44100)).has_value();
  })) << "no tone from the new default sink";
  ASSERT_TRUE(capture.stop_and_wait(kGuard));

  EXPECT_NEAR(reading->hertz, 1000.0, 20.0);
  const Decoded mono = decode(connection.frames(), 44100);
  EXPECT_EQ(mono.left, mono.right) << "a mono sink gives equal left and right samples";
  // A planned restart, not a failure.
  EXPECT_EQ(log_.count_starting("audio capture paused"), 0u) << log_.dump();
  EXPECT_EQ(capture.counters().failures.load(), 0u);
}

TEST_F(AudioCaptureTest, ServerGoneRetriesEverySecondLogsOnceAndRecovers) {
  RecordingConnection connection;
  AudioCaptureThread capture = start(connection.sender());
  ASSERT_TRUE(connection.wait_for_frames(10)) << log_.dump();

  server_.kill_now();
  ASSERT_TRUE(log_.wait_for("audio capture paused: ")) << log_.dump();
  ASSERT_TRUE(wait_until([&] { return capture.counters().failures.load() >= 3; })) << log_.dump();
  // Only the 1st failure in a row (and then every 30th) is logged.
  EXPECT_EQ(log_.count_starting("audio capture paused: "), 1u) << log_.dump();
  EXPECT_TRUE(capture.running());

  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(log_.wait_for("audio loopback 48000 Hz, 2 ch, 32-bit", 2)) << log_.dump();
  const std::size_t before = connection.frames().size();
  ASSERT_TRUE(connection.wait_for_frames(before + 10)) << "capture resumes on the new server";

  // After a success the count starts again: the next loss is logged at once.
  server_.kill_now();
  ASSERT_TRUE(log_.wait_for("audio capture paused: ", 2)) << log_.dump();
  EXPECT_TRUE(capture.stop_and_wait(kGuard));
}

// When the recorded sink goes away the server would move a movable record stream to another
// source, and the only other source may be a microphone: the client must never hear it.
TEST_F(AudioCaptureTest, ARemovedSinkIsNeverReplacedByAnotherSource) {
  if (!on_path("pactl")) GTEST_SKIP() << "pactl is not installed (package pulseaudio-utils)";
  RecordingConnection connection;
  AudioCaptureThread capture = start(connection.sender());
  ASSERT_TRUE(log_.wait_for("audio loopback 48000 Hz, 2 ch")) << log_.dump();
  // A source that plays a 700 Hz tone stands in for the microphone.
  ASSERT_TRUE(server_.pactl(
      {"load-module", "module-sine-source", "source_name=mic", "rate=48000", "frequency=700"}));
  ASSERT_TRUE(connection.wait_for_frames(5)) << log_.dump();

  ASSERT_TRUE(server_.pactl({"unload-module", "module-null-sink"}));
  ASSERT_TRUE(log_.wait_for("audio capture paused: record stream: ")) << log_.dump();
  // The retries find no output device; none of them records the other source either.
  ASSERT_TRUE(wait_until([&] { return capture.counters().failures.load() >= 3; })) << log_.dump();
  ASSERT_TRUE(capture.stop_and_wait(kGuard));

  const Decoded audio = decode(connection.frames(), 48000);
  EXPECT_TRUE(std::all_of(audio.left.begin(), audio.left.end(), [](auto s) { return s == 0; }));
  EXPECT_TRUE(std::all_of(audio.right.begin(), audio.right.end(), [](auto s) { return s == 0; }));
}

// A server that is not there, and one that accepts the connection but never answers: both
// end in the paused line within the open's bound, keep the thread retrying, and a stop ends
// it at once.
struct UnreachableCase {
  const char* name;
  bool mute_listener;
  const char* logged;
  friend void PrintTo(const UnreachableCase& c, std::ostream* out) { *out << c.name; }
};

class AudioCaptureUnreachableTest : public AudioCaptureTest,
                                    public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(AudioCaptureUnreachableTest, RetriesAndStopsPromptly) {
  const fs::path path = server_.dir() / "elsewhere";
  const struct Listener {
    int fd = -1;
    ~Listener() {
      if (fd >= 0) ::close(fd);
    }
  } listener{GetParam().mute_listener ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1};
  if (GetParam().mute_listener) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::copy_n(path.c_str(), path.string().size() + 1, addr.sun_path);
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener.fd, 64), 0);  // and never accept(): no answer ever comes
  }
  RecordingConnection connection;
  AudioCaptureThread capture = start(connection.sender(), "unix:" + path.string());
  ASSERT_TRUE(log_.wait_for(GetParam().logged)) << log_.dump();
  ASSERT_TRUE(wait_until([&] { return capture.counters().failures.load() >= 2; })) << log_.dump();
  EXPECT_TRUE(capture.running());
  EXPECT_TRUE(capture.stop_and_wait(kGuard));
  EXPECT_TRUE(connection.frames().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, AudioCaptureUnreachableTest,
    ::testing::Values(UnreachableCase{"Missing", false, "audio capture paused: "},
                      UnreachableCase{"Mute", true,
                                      "audio capture paused: connect: no answer from the sound "
                                      "server within 3 s"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(AudioCaptureTest, AClosedConnectionEndsTheThreadWithoutTheStopFlag) {
  RecordingConnection connection;
  AudioCaptureThread capture = start(connection.sender());
  ASSERT_TRUE(connection.wait_for_frames(5)) << log_.dump();
  connection.fail_writes();  // the next write fails and the sender's closed flag is set
  EXPECT_TRUE(wait_until([&] { return !capture.running(); })) << "thread still running";
}

// A connection whose writes wait at a gate, so the outgoing queue can be made to hold more
// than the audio limit; it records the kind of each frame once written.
class GatedConnection {
 public:
  GatedConnection() : state_(std::make_shared<State>()) {
    auto sender = proto::start_writer(std::make_unique<Sink>(state_), proto::RecordCipher(key()));
    if (sender) sender_.emplace(std::move(*sender));
  }
  ~GatedConnection() { open_gate(); }

  proto::FrameSender& sender() { return *sender_; }
  void open_gate() {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->changed.notify_all();
  }
  std::vector<proto::MessageKind> kinds() const {
    std::lock_guard lock(state_->mutex);
    return state_->kinds;
  }

 private:
  static proto::ByteArray<32> key() {
    proto::ByteArray<32> k{};
    k.fill(0x33);
    return k;
  }
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::vector<proto::MessageKind> kinds;
  };
  class Sink final : public proto::ByteSink {
   public:
    explicit Sink(std::shared_ptr<State> state) : state_(std::move(state)), cipher_(key()) {}
    std::expected<void, proto::ProtoError> write_all(proto::ByteView data) override {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait(lock, [&] { return state_->open; });
      auto plain = cipher_.open(data.subspan(4));
      if (!plain || plain->empty()) return std::unexpected(proto::ProtoError::decrypt());
      state_->kinds.push_back(proto::kind_from_byte((*plain)[0]));
      return {};
    }
    void shutdown() override {}

   private:
    std::shared_ptr<State> state_;
    proto::RecordCipher cipher_;
  };

  std::shared_ptr<State> state_;
  std::optional<proto::FrameSender> sender_;
};

TEST_F(AudioCaptureTest, CongestedQueueDropsPacketsUntilItDrains) {
  GatedConnection connection;
  // Five 1,000,000-byte messages wait behind the gate: well over 4,000,000 queued bytes.
  for (int i = 0; i < 5; ++i) {
    connection.sender().send(proto::MessageKind::Pong, proto::Bytes(1'000'000, 0xAB));
  }
  ASSERT_GE(connection.sender().queued_bytes(), 4'000'000u);

  AudioCaptureThread capture = start(connection.sender());
  // Opens the gate before the capture is stopped, also when an assertion ends the test:
  // a thread waiting in send() for room in a full queue could not see its stop flag.
  const struct OpenAtEnd {
    GatedConnection& gated;
    ~OpenAtEnd() { gated.open_gate(); }
  } open_at_end{connection};
  ASSERT_TRUE(wait_until([&] { return capture.counters().packets_dropped.load() >= 10; }))
      << log_.dump();
  EXPECT_EQ(capture.counters().packets_sent.load(), 0u);

  connection.open_gate();
  ASSERT_TRUE(wait_until([&] { return capture.counters().packets_sent.load() >= 10; }));
  ASSERT_TRUE(wait_until([&] { return connection.kinds().size() >= 15; }));
  ASSERT_TRUE(capture.stop_and_wait(kGuard));
  const std::vector<proto::MessageKind> kinds = connection.kinds();
  EXPECT_TRUE(std::all_of(kinds.begin(), kinds.begin() + 5,
                          [](auto k) { return k == proto::MessageKind::Pong; }));
  EXPECT_TRUE(std::all_of(kinds.begin() + 5, kinds.end(),
                          [](auto k) { return k == proto::MessageKind::Audio; }));
}

}  // namespace
}  // namespace pellux::host::linux_desktop
