// pellux-session-load: many authorized sessions streaming at once through one host.
//
// Starts pellux-test-host (the real session engine on the fake platform) as a child, pairs
// one device per session through its control channel, and opens the sessions from six
// loopback source addresses (127.0.0.2 to 127.0.0.7, eight each: a host admits at most 8 live
// connections per address and 48 in all). Each session says hello, asks for a stream and
// reads the fake pipeline's synthetic frames, whose payload carries a sequence number, so a
// lost or reordered frame shows. At the end each session stops its stream and sends a ping:
// its Pong comes back only after the host handled the stop, so every frame of the stream has
// been queued before it. Then every session's send queue on the host must be empty again
// (the writer's queued-byte counter back at 0), and the host's peak memory is read.
//
//   pellux-session-load [--sessions N] [--seconds S] [--fps N] [--quick] [--host PATH]
//
// --fps is the fake pipelines' pace per stream (default 60); a pace the host cannot keep
// up with makes the pipelines send as fast as the send queues take frames.
// --quick is the smoke run of the test suite: all 48 sessions, for 2 seconds. The figures of
// a full run go into docs/performance.md; nothing here asserts on speed. Traffic goes to
// 127.0.0.1 only. Exit code 0 when every check passed, 1 otherwise, 2 for a bad command line.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/encoding.h"
#include "common/thread_name.h"
#include "frame/split.h"
#include "handshake/handshake_io.h"
#include "loopback_source.h"
#include "msg/codec.h"
#include "support/synthetic_video.h"
#include "test_host_process.h"

namespace pellux::load {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using proto::MessageKind;

constexpr int kMaxSessions = 48;  // the host's limit of live connections
constexpr int kPerSource = 8;     // and of live connections per address
constexpr std::uint8_t kStopMarker[] = {'s', 't', 'o', 'p'};

struct Options {
  int sessions = kMaxSessions;
  std::chrono::milliseconds duration = 10s;
  int fps = 60;
  std::string host_program = PELLUX_TEST_HOST_BINARY;
};

std::optional<int> whole(std::string_view text, int low, int high) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < low ||
      value > high) {
    return std::nullopt;
  }
  return value;
}

std::expected<Options, std::string> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--quick") {
      o.duration = 2s;
      continue;
    }
    if (i + 1 >= argc) return std::unexpected(fmt::format("`{}` needs a value", arg));
    const std::string_view value = argv[++i];
    std::optional<int> n;
    if (arg == "--sessions" && (n = whole(value, 1, kMaxSessions))) {
      o.sessions = *n;
    } else if (arg == "--seconds" && (n = whole(value, 1, 600))) {
      o.duration = std::chrono::seconds(*n);
    } else if (arg == "--fps" && (n = whole(value, 1, 1000000))) {
      o.fps = *n;
    } else if (arg == "--host") {
      o.host_program = std::string(value);
    } else {
      return std::unexpected(fmt::format("bad option `{} {}`", arg, value));
    }
  }
  return o;
}

struct SessionResult {
  std::uint64_t frames = 0;      // video frames received
  std::uint64_t out_of_order = 0;  // frames whose sequence number was not the next one
  std::optional<std::string> failure;
};

// One session from start to its stop. `ready` is passed when the stream runs, `stopped`
// when the stop's Pong has come back.
void run_session(const std::string& source, std::uint16_t port, const proto::crypto::Ed25519Key& key,
                 int fps, const std::atomic<Clock::rep>& end, std::barrier<>& ready, std::barrier<>& stopped,
                 SessionResult& result) {
  bool passed_ready = false, passed_stopped = false;
  auto fail = [&](std::string why) {
    result.failure = std::move(why);
    if (!passed_ready) ready.arrive_and_drop();
    if (!passed_stopped) stopped.arrive_and_drop();
  };
  // The sessions connect one after the other: a host takes at most 16 connections in their
  // handshake at a time (4 per address), the rest of its 48 only once they have finished.
  static std::mutex connecting;
  std::unique_lock one_at_a_time(connecting);
  auto socket = e2e::connect_from(source, port);
  if (!socket) return fail(socket.error());
  auto handshake = proto::connect_handshake(*socket, key);
  one_at_a_time.unlock();
  if (!handshake) return fail("handshake: " + handshake.error().text());
  // A host that stops sending must not hang the run.
  (void)socket->set_recv_timeout(30s);
  auto halves = proto::split(std::move(*socket), std::move(handshake->session));
  if (!halves) return fail(halves.error().text());
  proto::FrameReader& reader = halves->reader;
  proto::FrameSender& sender = halves->sender;

  sender.send(MessageKind::Hello, proto::to_bytes(R"({"deviceName":"load","model":"load","protocolVersion":2})"));
  auto reply = reader.read();
  if (!reply || reply->kind != MessageKind::HelloReply) return fail("no hello reply");
  auto hello = proto::parse<proto::HostHello>(reply->payload);
  if (!hello || !hello->authorized) return fail("not authorized");

  sender.send(MessageKind::StartStream,
              proto::to_bytes(proto::to_json(proto::StreamConfig{.max_width = 1280,
                                                                 .max_height = 720,
                                                                 .fps = fps,
                                                                 .bitrate_kbps = 4000,
                                                                 .codec = proto::Codec::H264,
                                                                 .adaptive_bitrate = false,
                                                                 .audio = false})));
  std::uint32_t next = 0;
  bool started = false, stop_sent = false;
  for (;;) {
    if (started && !stop_sent && Clock::now().time_since_epoch().count() >= end.load()) {
      sender.send(MessageKind::StopStream, {});
      sender.send(MessageKind::Ping, proto::Bytes(std::begin(kStopMarker), std::end(kStopMarker)));
      stop_sent = true;
    }
    auto m = reader.read();
    if (!m) return fail("connection: " + m.error().text());
    if (m->kind == MessageKind::StreamStarted && !started) {
      started = true;
      passed_ready = true;
      ready.arrive_and_wait();  // every stream runs before the measured time starts
    } else if (m->kind == MessageKind::Video) {
      auto frame = host::test_support::read_synthetic_frame(m->payload);
      if (!frame) return fail("a video frame that the fake pipeline did not make");
      if (frame->sequence != next) ++result.out_of_order;
      next = frame->sequence + 1;
      ++result.frames;
    } else if (m->kind == MessageKind::Error) {
      return fail("host error: " + std::string(proto::as_text(m->payload)));
    } else if (m->kind == MessageKind::Pong && stop_sent &&
               std::equal(m->payload.begin(), m->payload.end(), std::begin(kStopMarker),
                          std::end(kStopMarker))) {
      break;
    }
  }
  passed_stopped = true;
  stopped.arrive_and_wait();  // the host's queues are read while every session is still live
  stopped.arrive_and_wait();  // and the sessions end together afterwards
  reader.source().interrupt();
}

// "ok a=1 b=2" -> the value of `key`.
std::optional<std::uint64_t> field(const std::string& answer, const std::string& key) {
  const auto at = answer.find(" " + key + "=");
  if (at == std::string::npos) return std::nullopt;
  std::uint64_t value = 0;
  const char* begin = answer.data() + at + key.size() + 2;
  auto [end, ec] = std::from_chars(begin, answer.data() + answer.size(), value);
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

int run(const Options& o) {
  auto made = std::filesystem::temp_directory_path() / fmt::format("pellux-load-{}", ::getpid());
  std::filesystem::remove_all(made);
  auto host = e2e::TestHostProcess::start(o.host_program, made / "host", {"--fps", std::to_string(o.fps)});
  if (!host) {
    std::cerr << "pellux-session-load: " << host.error() << "\n";
    return 1;
  }
  std::vector<proto::crypto::Ed25519Key> keys;
  for (int i = 0; i < o.sessions; ++i) {
    keys.push_back(proto::crypto::Ed25519Key::generate());
    const std::string answer = (*host)->ask("pair " + proto::hex_lower(keys.back().public_key()));
    if (answer != "ok") {
      std::cerr << "pellux-session-load: pairing through the control channel: " << answer << "\n";
      return 1;
    }
  }
  std::cout << fmt::format("session load: {} sessions, {} frames per second each, {} s, host on 127.0.0.1:{}\n",
                           o.sessions, o.fps, o.duration.count() / 1000.0, (*host)->port());

  std::barrier<> ready(o.sessions + 1);
  std::barrier<> stopped(o.sessions + 1);
  // When the sessions stop their streams: set once every stream runs.
  std::atomic<Clock::rep> end{std::numeric_limits<Clock::rep>::max()};
  std::vector<SessionResult> results(static_cast<std::size_t>(o.sessions));
  std::vector<std::thread> threads;
  for (int i = 0; i < o.sessions; ++i) {
    const std::string source = fmt::format("127.0.0.{}", 2 + i / kPerSource);
    threads.emplace_back([&, i, source] {
      proto::set_current_thread_name(fmt::format("vc-load-{}", i));
      run_session(source, (*host)->port(), keys[static_cast<std::size_t>(i)], o.fps, end, ready,
                  stopped, results[static_cast<std::size_t>(i)]);
    });
  }

  ready.arrive_and_wait();
  const auto start = Clock::now();
  const std::uint64_t frames_at_start = field((*host)->ask("status"), "frames").value_or(0);
  end.store((start + o.duration).time_since_epoch().count());
  stopped.arrive_and_wait();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // Every stream has stopped and each Pong came back; the writers may still be taking the
  // last Pong's bytes off their counters, so the queues are asked a few times.
  std::string sinks;
  for (int attempt = 0; attempt < 200; ++attempt) {
    sinks = (*host)->ask("sinks");
    if (field(sinks, "queued") == 0u) break;
    std::this_thread::sleep_for(10ms);
  }
  const std::string status = (*host)->ask("status");
  const std::string memory = (*host)->ask("memory");
  stopped.arrive_and_wait();
  for (auto& t : threads) t.join();

  bool ok = true;
  std::uint64_t total = 0, disorder = 0, low = ~0ull, high = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const SessionResult& r = results[i];
    if (r.failure) {
      std::cout << fmt::format("session {}: FAILED: {}\n", i, *r.failure);
      ok = false;
      continue;
    }
    total += r.frames;
    disorder += r.out_of_order;
    low = std::min(low, r.frames);
    high = std::max(high, r.frames);
  }
  const std::uint64_t host_frames = field(status, "frames").value_or(0);
  const std::uint64_t measured = host_frames - frames_at_start;
  std::cout << fmt::format("frames: {} sent and {} received in all; per session {} to {}\n", host_frames,
                           total, low == ~0ull ? 0 : low, high);
  std::cout << fmt::format("rate: {} frames in the measured {:.2f} s, {:.0f} frames per second in total\n",
                           measured, seconds, static_cast<double>(measured) / seconds);
  if (disorder > 0 || total != host_frames) {
    std::cout << fmt::format("order: FAILED: {} frames out of order, {} sent but {} received\n",
                             disorder, host_frames, total);
    ok = false;
  } else {
    std::cout << "order: every frame arrived, in order, in every session\n";
  }
  if (field(sinks, "sinks") != static_cast<std::uint64_t>(o.sessions) || field(sinks, "queued") != 0u) {
    std::cout << "queues: FAILED: " << sinks << "\n";
    ok = false;
  } else {
    std::cout << fmt::format("queues: all {} writers back at 0 queued bytes after the streams stopped\n",
                             o.sessions);
  }
  std::cout << fmt::format("host memory: peak (VmHWM) {} KiB, at the end (VmRSS) {} KiB\n",
                           field(memory, "vmhwm_kib").value_or(0), field(memory, "vmrss_kib").value_or(0));
  (*host)->stop();
  // The host has been waited for, so its CPU time is in the children's usage.
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  std::cout << fmt::format("host CPU: {:.2f} s user, {:.2f} s system over the whole run\n",
                           static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6,
                           static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6);
  std::cout << (ok ? "result: ok\n" : "result: FAILED\n");
  std::error_code ec;
  std::filesystem::remove_all(made, ec);
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace pellux::load

int main(int argc, char** argv) {
  auto options = pellux::load::parse(argc, argv);
  if (!options) {
    std::cerr << "pellux-session-load: " << options.error() << "\n";
    return 2;
  }
  return pellux::load::run(*options);
}
