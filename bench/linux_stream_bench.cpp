// The Linux stream side by side with ffmpeg's x11grab on a private Xvfb (1920x1080 unless
// --size says otherwise): the host's X11 video pipeline (DAMAGE + MIT-SHM, libswscale,
// libx264 or libx265, the pacing rules, the connection's writer) against `ffmpeg -f x11grab`
// feeding the same encoder with the same settings. docs/performance.md ("Linux streaming
// against ffmpeg x11grab") has the figures and how to read them.
//
// Both sides run as child processes with the same CPU affinity and write their stream to a
// pipe that this program reads, as a client reads its socket:
//   - ours: this program again with --serve, which starts LinuxPlatform::start_video_stream
//     and writes the connection's sealed frames (length, AES-GCM record) to standard output;
//   - ffmpeg: x11grab into the encoder, `-f h264 pipe:1` (or hevc) with a flush after every
//     packet.
// A drawing thread puts a fully changing picture on the screen, on average at the stream's
// rate: at a random instant within each frame interval (jittered, so that a capture clock
// of fixed phase meets every phase within one run), or at the start of each (fixed). Each
// picture carries its number as two rows of black and white blocks (the bits and their
// complement) and is stamped once the server has drawn it (an xcb round trip). Every access
// unit that arrives is stamped when its last byte is read, decoded with libavcodec, and its
// number read back: latency = arrival - draw time, for the first arrival of each number, and
// glass to glass = the instant its picture is decoded (arrival plus the decode time) - draw
// time. The same run gives the frames out per second, the share of drawn pictures that
// arrived, the CPU time of the streaming process and of the X server (/proc/<pid>/stat) and
// the streaming process's peak memory (VmHWM).
//
//   bench_linux_stream                       the whole comparison (about four minutes a round)
//   bench_linux_stream --fps 60 --seconds 20 one rate, a longer window
//   bench_linux_stream --size 3840x2160      another screen size
//   bench_linux_stream --encoder libx265     HEVC on both sides
//   bench_linux_stream --stream-cpus 4-7     both streaming processes on these cores
//   scripts/bench-linux-stream               pinned, with the machine load, as documented
//   bench_linux_stream --draw :N --fps 60    only the changing screen, until stdin closes
//
// Not a Google Benchmark program: each figure needs seconds of two real processes. The CI's
// smoke run (any --benchmark_* argument) streams 2 s per side at 30 fps, jittered, which
// checks that both sides start, deliver and decode; it skips with a message when Xvfb or
// ffmpeg is missing.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "common/bytes.h"
#include "crypto/record_cipher.h"
#include "frame/byte_sink.h"
#include "frame/frame_sender.h"
#include "linux/linux_platform.h"
#include "platform/encoded_size.h"
#include "platform/stream_params.h"
#include "msg/kind.h"
#include "video_frame.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The screen's size (--size), 1920x1080 unless told.
int g_width = 1920;
int g_height = 1080;
constexpr int kPictures = 30;  // distinct busy pictures the drawer cycles through
constexpr int kLine = 14;      // text line height of the busy picture
// The number marker: kBits blocks of kBlock pixels in the top row, their complement below.
// Blocks this big keep their level through 4:2:0 and a starved rate controller.
constexpr int kBits = 20;
constexpr int kBlock = 48;

double seconds_since(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Every thread of this program has a name, so a `top -H` during a run tells them apart.
void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// The record key both ends of the benchmark's connection use; it protects nothing.
std::array<std::uint8_t, 32> bench_key() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  return key;
}

// "4-7,9" as an affinity mask; nothing for an empty or malformed list.
std::optional<cpu_set_t> parse_cpus(const std::string& list) {
  if (list.empty()) return std::nullopt;
  cpu_set_t set;
  CPU_ZERO(&set);
  std::stringstream parts(list);
  for (std::string part; std::getline(parts, part, ',');) {
    int first = 0, last = 0;
    if (std::sscanf(part.c_str(), "%d-%d", &first, &last) == 2) {
    } else if (std::sscanf(part.c_str(), "%d", &first) == 1) {
      last = first;
    } else {
      return std::nullopt;
    }
    for (int cpu = first; cpu <= last && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &set);
  }
  return set;
}

// ---------------------------------------------------------------------------------------
// Child processes

struct SpawnOptions {
  bool stdin_pipe = false;
  bool stdout_pipe = false;
  std::string stderr_path;             // empty: /dev/null
  std::optional<cpu_set_t> cpus;       // the child's affinity; nothing: the parent's
  int pass_fd = -1;                    // a descriptor the child keeps (Xvfb's -displayfd)
};

// One child process, owned: the destructor ends it (SIGTERM, then SIGKILL after 5 s) and
// reaps it, so no run leaves a streamer or an X server behind. The child also dies with
// this program (PR_SET_PDEATHSIG) if the program itself is killed.
class ChildProcess {
 public:
  static std::expected<ChildProcess, std::string> spawn(const std::vector<std::string>& args,
                                                        const SpawnOptions& options) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (options.stdin_pipe && pipe2(in, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
    if (options.stdout_pipe && pipe2(out, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return std::unexpected("fork failed");
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (options.cpus) sched_setaffinity(0, sizeof(cpu_set_t), &*options.cpus);
      const int null = open("/dev/null", O_RDWR);
      dup2(options.stdin_pipe ? in[0] : null, 0);
      dup2(options.stdout_pipe ? out[1] : null, 1);
      const int err = options.stderr_path.empty()
                          ? null
                          : open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err < 0 ? null : err, 2);
      if (options.pass_fd >= 0) fcntl(options.pass_fd, F_SETFD, 0);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (options.stdin_pipe) close(in[0]);
    if (options.stdout_pipe) close(out[1]);
    return ChildProcess(pid, in[1], out[0]);
  }

  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        in_(std::exchange(other.in_, -1)),
        out_(std::exchange(other.out_, -1)) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess() {
    close_stdin();
    if (pid_ > 0 && !end(SIGTERM, 5s)) end(SIGKILL, 5s);
    if (out_ >= 0) close(out_);
  }

  pid_t pid() const { return pid_; }
  int stdout_fd() const { return out_; }
  void close_stdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // Waits up to `limit` for the child to end on its own (after its stdin closed, say).
  bool wait_for_exit(std::chrono::milliseconds limit) { return end(0, limit); }
  // Sends `signal` (0: none) and reaps the child within `limit`; true when it ended.
  bool end(int signal, std::chrono::milliseconds limit) {
    if (pid_ <= 0) return true;
    if (signal != 0) kill(pid_, signal);
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || (r < 0 && errno == ECHILD)) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  ChildProcess(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  pid_t pid_;
  int in_;
  int out_;
};

// CPU seconds (user + system, all threads) of a live process, from /proc/<pid>/stat.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');  // the command name may hold spaces
  if (paren == std::string::npos) return 0;
  std::stringstream fields(text.substr(paren + 2));
  std::vector<std::string> f;
  for (std::string s; fields >> s;) f.push_back(s);
  if (f.size() < 13) return 0;
  // Fields 14 and 15 of stat(5), counted from the state field (3).
  const double ticks = static_cast<double>(std::stoull(f[11]) + std::stoull(f[12]));
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The peak resident set (VmHWM) of a live process in MiB.
double peak_rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A private Xvfb of 1920x1080 that picks its own display number (-displayfd).
struct Xvfb {
  ChildProcess process;
  std::string display;
};

std::expected<Xvfb, std::string> start_xvfb() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return std::unexpected("pipe2 failed");
  SpawnOptions xvfb_options;
  xvfb_options.pass_fd = ready[1];
  // -noreset: otherwise the server resets whenever its last client leaves, between two runs.
  auto process = ChildProcess::spawn(
      {"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
       std::to_string(g_width) + "x" + std::to_string(g_height) + "x24", "-nolisten", "tcp",
       "-noreset"},
      xvfb_options);
  close(ready[1]);
  if (!process) {
    close(ready[0]);
    return std::unexpected(process.error());
  }
  std::string number;
  const auto deadline = Clock::now() + 20s;
  while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd fd{ready[0], POLLIN, 0};
    if (poll(&fd, 1, 200) <= 0) continue;
    char buffer[16];
    const ssize_t n = read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  close(ready[0]);
  if (number.find('\n') == std::string::npos) return std::unexpected("Xvfb did not get ready");
  number.erase(number.find('\n'));
  return Xvfb{std::move(*process), ":" + number};
}

// ---------------------------------------------------------------------------------------
// The screen: busy pictures with their number on top

// Picture `index` of a busy desktop: a window of text that scrolls by one line per picture
// over a gradient that drifts, so that every pixel of the screen changes from one picture to
// the next, as when a video or a scrolling page fills the display.
std::vector<std::uint8_t> busy_picture(int index) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(g_width) * g_height * 4);
  const int left = g_width / 6, right = g_width * 5 / 6, top = g_height / 8, bottom = g_height * 7 / 8;
  for (int y = 0; y < g_height; ++y) {
    for (int x = 0; x < g_width; ++x) {
      std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * g_width + x) * 4];
      p[3] = 0;
      if (x < left || x >= right || y < top || y >= bottom) {
        p[0] = static_cast<std::uint8_t>(120 + (x + index * 9) % g_width * 100 / g_width);
        p[1] = static_cast<std::uint8_t>(60 + (y + index * 5) % g_height * 80 / g_height);
        p[2] = static_cast<std::uint8_t>(40 + index * 3);
        continue;
      }
      const int line = (y - top) / kLine + index;
      const int column = (x - left) / 8;
      const std::uint32_t cell = static_cast<std::uint32_t>(line) * 2654435761U ^
                                 static_cast<std::uint32_t>(column) * 40503U;
      const int gx = (x - left) % 8, gy = (y - top) % kLine;
      const bool ink = gy > 2 && gy < kLine - 2 && gx < 6 && ((cell >> ((gx + gy * 3) % 29)) & 1);
      p[0] = p[1] = p[2] = ink ? 20 : 245;
    }
  }
  return bgra;
}

// kJittered: picture n is drawn at a random instant within its interval [n/fps, (n+1)/fps),
// so that a capture clock of a fixed phase meets the drawings at every phase within one run;
// kFixed: picture n at exactly n/fps; kStill: picture 0 only.
enum class Content { kJittered, kFixed, kStill };
const char* content_name(Content content) {
  switch (content) {
    case Content::kJittered: return "jittered";
    case Content::kFixed: return "fixed";
    case Content::kStill: return "still";
  }
  return "?";
}
bool changing(Content content) { return content != Content::kStill; }

// Draws on the root window from its own thread and X connection. Each picture is put
// together off screen (busy picture, then its number) and copied to the root in one
// request, so a capture never sees a picture with the previous number on it. The draw time
// of picture n is taken when the server has answered a request sent after the copy: it
// handles requests in order, so the picture is on the screen by then.
class Drawer {
 public:
  static std::expected<std::unique_ptr<Drawer>, std::string> open(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return std::unexpected("cannot connect to " + display);
    }
    return std::unique_ptr<Drawer>(new Drawer(c));
  }
  ~Drawer() {
    stop();
    xcb_disconnect(c_);
  }
  Drawer(const Drawer&) = delete;
  Drawer& operator=(const Drawer&) = delete;

  // Draws picture 0 at once, then (changing) one picture per 1/fps until stop(). The jittered
  // instants come from a fixed seed, so every side of a round meets the same ones.
  void start(Content content, int fps) {
    stop();
    drawn_.store(0);
    stop_.store(false);
    thread_ = std::thread([this, content, fps] {
      name_thread("vc-bench-draw");
      const auto interval = std::chrono::nanoseconds(1'000'000'000LL / fps);
      std::mt19937_64 random(0x5eed);
      std::uniform_int_distribution<std::int64_t> phase(0, interval.count() - 1);
      const auto start = Clock::now();
      for (std::int64_t n = 0; !stop_.load() && n < kMaxPictures; ++n) {
        const auto offset = content == Content::kJittered && n > 0
                                ? std::chrono::nanoseconds(phase(random))
                                : std::chrono::nanoseconds(0);
        std::this_thread::sleep_until(start + n * interval + offset);
        if (content == Content::kStill && n > 0) continue;
        draw(n);
        stamps_[static_cast<std::size_t>(n)].store(Clock::now().time_since_epoch().count());
        drawn_.store(n + 1);
      }
    });
    while (drawn_.load() == 0) std::this_thread::sleep_for(1ms);
  }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::int64_t drawn() const { return drawn_.load(); }
  // The draw time of picture n, if it was drawn.
  std::optional<Clock::time_point> stamp(std::int64_t n) const {
    if (n < 0 || n >= drawn_.load()) return std::nullopt;
    return Clock::time_point(Clock::duration(stamps_[static_cast<std::size_t>(n)].load()));
  }

 private:
  static constexpr std::int64_t kMaxPictures = 1 << 17;

  explicit Drawer(xcb_connection_t* c)
      : c_(c), stamps_(std::make_unique<std::atomic<std::int64_t>[]>(kMaxPictures)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = screen->root;
    black_ = make_gc(screen->black_pixel);
    white_ = make_gc(screen->white_pixel);
    copy_gc_ = make_gc(0);
    staging_ = make_pixmap();
    // Rows per PutImage within the server's request limit (BIG-REQUESTS raises it).
    const std::uint32_t limit_bytes = xcb_get_maximum_request_length(c_) * 4;
    const int rows = std::clamp<int>(static_cast<int>((limit_bytes - 64) / (g_width * 4)), 1, 256);
    for (int i = 0; i < kPictures; ++i) {
      const std::vector<std::uint8_t> bgra = busy_picture(i);
      const xcb_pixmap_t pixmap = make_pixmap();
      for (int y = 0; y < g_height; y += rows) {
        const int h = std::min(rows, g_height - y);
        xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, copy_gc_, g_width,
                      static_cast<std::uint16_t>(h), 0, static_cast<std::int16_t>(y), 0, 24,
                      static_cast<std::uint32_t>(h * g_width * 4),
                      bgra.data() + static_cast<std::size_t>(y) * g_width * 4);
      }
      pictures_.push_back(pixmap);
      round_trip();
    }
  }

  xcb_gcontext_t make_gc(std::uint32_t pixel) {
    const xcb_gcontext_t gc = xcb_generate_id(c_);
    const std::uint32_t values[] = {pixel, 0};  // foreground; no GraphicsExpose events
    xcb_create_gc(c_, gc, root_, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
    return gc;
  }
  xcb_pixmap_t make_pixmap() {
    const xcb_pixmap_t pixmap = xcb_generate_id(c_);
    xcb_create_pixmap(c_, 24, pixmap, root_, g_width, g_height);
    return pixmap;
  }
  void round_trip() {
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

  void draw(std::int64_t n) {
    xcb_copy_area(c_, pictures_[static_cast<std::size_t>(n % kPictures)], staging_, copy_gc_, 0, 0,
                  0, 0, g_width, g_height);
    std::vector<xcb_rectangle_t> ones, zeros;
    for (int bit = 0; bit < kBits; ++bit) {
      const bool one = (n >> bit & 1) != 0;
      const auto x = static_cast<std::int16_t>(bit * kBlock);
      (one ? ones : zeros).push_back({x, 0, kBlock, kBlock});
      (one ? zeros : ones).push_back({x, kBlock, kBlock, kBlock});
    }
    xcb_poly_fill_rectangle(c_, staging_, white_, static_cast<std::uint32_t>(ones.size()),
                            ones.data());
    xcb_poly_fill_rectangle(c_, staging_, black_, static_cast<std::uint32_t>(zeros.size()),
                            zeros.data());
    xcb_copy_area(c_, staging_, root_, copy_gc_, 0, 0, 0, 0, g_width, g_height);
    round_trip();
  }

  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  xcb_gcontext_t black_ = 0, white_ = 0, copy_gc_ = 0;
  xcb_pixmap_t staging_ = 0;
  std::vector<xcb_pixmap_t> pictures_;
  std::unique_ptr<std::atomic<std::int64_t>[]> stamps_;  // draw times, steady_clock ticks
  std::atomic<std::int64_t> drawn_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---------------------------------------------------------------------------------------
// Receiving: access units with the time their last byte was read

struct AccessUnit {
  Clock::time_point arrival;
  std::vector<std::uint8_t> annex_b;
  // Ours only: when the connection's writer handed the frame to its sink, in the streaming
  // process (steady_clock is CLOCK_MONOTONIC, one clock for every process).
  std::optional<Clock::time_point> handed;
};

// Hands access units from the reading thread to the decoding thread; never drops any
// (a run is short and the decoder keeps up at 60 fps).
class UnitQueue {
 public:
  void push(AccessUnit unit) {
    std::lock_guard lock(mutex_);
    units_.push_back(std::move(unit));
    changed_.notify_one();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_one();
  }
  std::optional<AccessUnit> pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !units_.empty(); });
    if (units_.empty()) return std::nullopt;
    AccessUnit unit = std::move(units_.front());
    units_.pop_front();
    return unit;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<AccessUnit> units_;
  bool closed_ = false;
};

// The times at which the stream's bytes were read: byte k arrived with the first read
// whose end is beyond k.
class ReadTimes {
 public:
  void add(std::uint64_t end, Clock::time_point when) { reads_.push_back({end, when}); }
  Clock::time_point of_byte(std::uint64_t k) {
    while (reads_.size() > 1 && reads_.front().first <= k) reads_.pop_front();
    return reads_.front().second;
  }

 private:
  std::deque<std::pair<std::uint64_t, Clock::time_point>> reads_;
};

// Our side: the connection's frames (4-byte length, sealed kind ‖ payload), opened as a
// client opens them; each video frame becomes its Annex B access unit. Each frame comes
// behind the 8-byte instant at which the writer handed it over (FdSink).
void read_host_frames(int fd, UnitQueue& queue) {
  name_thread("vc-bench-read");
  pellux::proto::RecordCipher cipher(bench_key());
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint8_t> chunk(1 << 20);
  for (;;) {
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
    const Clock::time_point when = Clock::now();
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
    std::size_t used = 0;
    while (buffer.size() - used >= 12) {
      std::int64_t handed = 0;
      std::memcpy(&handed, buffer.data() + used, sizeof handed);
      const std::uint32_t length = pellux::proto::get_u32_be(buffer.data() + used + 8);
      if (buffer.size() - used - 12 < length) break;
      auto plain = cipher.open({buffer.data() + used + 12, length});
      used += 12 + length;
      if (!plain || plain->empty()) continue;
      if (pellux::proto::kind_from_byte((*plain)[0]) != pellux::proto::MessageKind::Video) continue;
      const pellux::proto::ByteView payload(plain->data() + 1, plain->size() - 1);
      auto frame = pellux::client::parse_video_frame(payload);
      if (!frame) continue;
      queue.push({when, pellux::client::to_annex_b(*frame),
                  Clock::time_point(Clock::duration(handed))});
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
  }
  queue.close();
}

// ffmpeg's side: an H.264 or HEVC Annex B stream cut into access units. A unit ends where the
// next begins (ITU-T H.264 7.4.1.2.3, H.265 7.4.2.4.4): at an SEI, parameter set or delimiter
// after a slice, or at a slice that starts a picture (H.264: first_mb_in_slice 0, whose
// ue(v) is the single bit 1; HEVC: first_slice_segment_in_pic_flag, the first bit after the
// two-byte header). Its arrival is the time its last byte was read, so learning where it
// ends later costs nothing.
void read_annex_b(int fd, bool hevc, UnitQueue& queue) {
  name_thread("vc-bench-read");
  std::vector<std::uint8_t> buffer;  // from stream offset `base` on
  std::uint64_t base = 0, total = 0;
  ReadTimes times;
  std::uint64_t unit_start = 0;  // stream offset of the current unit's first start code
  bool unit_has_slice = false;
  std::uint64_t scan = 0;  // next stream offset to look for a start code at
  std::vector<std::uint8_t> chunk(1 << 20);
  auto emit = [&](std::uint64_t end) {
    if (end <= unit_start) return;
    AccessUnit unit{times.of_byte(end - 1),
                    std::vector<std::uint8_t>(buffer.begin() + static_cast<std::ptrdiff_t>(unit_start - base),
                                              buffer.begin() + static_cast<std::ptrdiff_t>(end - base)),
                    std::nullopt};
    queue.push(std::move(unit));
    unit_start = end;
  };
  for (;;) {
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
    total += static_cast<std::uint64_t>(n);
    times.add(total, Clock::now());
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
    // Start codes 00 00 01 whose NAL header (and the byte after it) is already here.
    while (scan + 6 <= total) {
      const std::uint8_t* p = buffer.data() + (scan - base);
      if (!(p[0] == 0 && p[1] == 0 && p[2] == 1)) {
        ++scan;
        continue;
      }
      bool slice = false, starts_unit = false;
      if (hevc) {
        const int type = (p[3] >> 1) & 0x3F;
        slice = type <= 21;
        starts_unit = (slice && (p[5] & 0x80) != 0) || (type >= 32 && type <= 35) || type == 39;
      } else {
        const int type = p[3] & 0x1F;
        slice = type == 1 || type == 5;
        starts_unit = (slice && (p[4] & 0x80) != 0) || type == 6 || type == 7 || type == 8 ||
                      type == 9;
      }
      // A 4-byte start code's leading zero belongs to the new unit.
      const std::uint64_t code = (scan > unit_start && buffer[scan - 1 - base] == 0) ? scan - 1 : scan;
      if (unit_has_slice && starts_unit) {
        emit(code);
        unit_has_slice = false;
      }
      unit_has_slice = unit_has_slice || slice;
      scan += 3;
    }
    if (unit_start - base > (1 << 22)) {
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(unit_start - base));
      base = unit_start;
    }
  }
  if (unit_has_slice) emit(total);
  queue.close();
}

// ---------------------------------------------------------------------------------------
// Decoding and reading the number back

struct Arrival {
  Clock::time_point when;
  std::int64_t number = -1;  // -1: no readable number (or no picture)
  std::optional<Clock::time_point> handed;
  // When its picture would be decoded on a client that starts on each unit as its last byte
  // arrives (or when it is done with the one before): arrival plus the decode time. ffmpeg's
  // units reach the decoding thread only when the next one begins (that is when its end is
  // known), so the thread's own clock would charge ffmpeg a frame interval it does not cost.
  Clock::time_point decoded;
};

// The number a decoded picture carries, from its luma plane; -1 when a block pair does not
// read as one black and one white block. A picture encoded smaller than the screen (H.264
// streams are at most 1920x1200) has the blocks scaled by the same ratio.
std::int64_t read_number(const AVFrame& picture) {
  const int block = kBlock * picture.width / g_width;
  if (block < 8 || picture.width < kBits * block || picture.height < 2 * block) return -1;
  auto mean = [&](int x0, int y0) {
    std::uint64_t sum = 0;
    const int inset = block / 4;
    for (int y = y0 + inset; y < y0 + block - inset; ++y) {
      const std::uint8_t* row = picture.data[0] + static_cast<std::ptrdiff_t>(y) * picture.linesize[0];
      for (int x = x0 + inset; x < x0 + block - inset; ++x) sum += row[x];
    }
    const int side = block - 2 * inset;
    return static_cast<int>(sum / static_cast<std::uint64_t>(side * side));
  };
  std::int64_t number = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    const int top = mean(bit * block, 0), bottom = mean(bit * block, block);
    if (std::abs(top - bottom) < 60) return -1;
    if (top > bottom) number |= std::int64_t{1} << bit;
  }
  return number;
}

struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Decodes every unit as it comes (low delay: no B-frames on either side, so each unit gives
// its picture at once) and records its arrival with the number read back and the instant its
// picture was decoded, as a client's screen would get it.
std::vector<Arrival> decode_all(UnitQueue& queue, bool hevc, int& errors) {
  name_thread("vc-bench-decode");
  std::vector<Arrival> arrivals;
  std::unique_ptr<AVCodecContext, CodecContextDeleter> context(
      avcodec_alloc_context3(avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264)));
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Slice threads only: both encoders cut each picture into slices (zerolatency's sliced
  // threads), and frame threads would hold pictures back.
  context->thread_type = FF_THREAD_SLICE;
  context->thread_count = 4;
  if (avcodec_open2(context.get(), context->codec, nullptr) < 0) {
    ++errors;
    while (queue.pop()) {
    }
    return arrivals;
  }
  std::unique_ptr<AVFrame, FrameDeleter> picture(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  Clock::time_point decoder_free{};
  while (auto unit = queue.pop()) {
    Arrival arrival{unit->arrival, -1, unit->handed, unit->arrival};
    packet->data = unit->annex_b.data();
    packet->size = static_cast<int>(unit->annex_b.size());
    const Clock::time_point begin = Clock::now();
    if (avcodec_send_packet(context.get(), packet.get()) < 0) ++errors;
    while (avcodec_receive_frame(context.get(), picture.get()) == 0) {
      arrival.decoded = std::max(unit->arrival, decoder_free) + (Clock::now() - begin);
      decoder_free = arrival.decoded;
      arrival.number = read_number(*picture);
      av_frame_unref(picture.get());
    }
    arrivals.push_back(arrival);
  }
  return arrivals;
}

// ---------------------------------------------------------------------------------------
// One run of one side

// kBaseline: the --serve of another build of this program (--baseline), for a before/after
// of a pipeline change in the same run.
enum class Side { kOurs, kFfmpeg, kBaseline };
const char* side_name(Side side) {
  switch (side) {
    case Side::kOurs: return "ours";
    case Side::kFfmpeg: return "ffmpeg";
    case Side::kBaseline: return "before";
  }
  return "?";
}

struct Settings {
  std::vector<int> fps = {30, 60};
  double warmup_s = 2;
  double window_s = 10;
  double still_window_s = 10;
  int rounds = 1;
  std::uint64_t kbps = 8000;
  std::string encoder = "libx264";  // or libx265, on both sides
  bool fixed = true;                // also the fixed-rate drawing, after the jittered one
  bool x264_frame_threads = false;  // ours with libx264's frame threads (encoder.h)
  std::optional<cpu_set_t> stream_cpus;
  std::string stream_cpus_text;
  bool still = true;
  bool keep_logs = false;
  std::string baseline;  // another build's program for Side::kBaseline; empty: none
  std::filesystem::path logs;
};

struct RunResult {
  Side side = Side::kOurs;
  int fps = 0;
  Content content = Content::kJittered;
  double window_s = 0;
  std::size_t units = 0;         // access units that arrived in the window
  std::size_t new_pictures = 0;  // of those, the first arrival of a number
  std::size_t unreadable = 0;    // units without a readable number
  std::vector<double> latency_ms;
  std::vector<double> to_sink_ms;  // ours only: draw to the writer's hand-over
  std::vector<double> glass_ms;    // draw to the decoded picture
  std::size_t drawn = 0;           // pictures drawn in the window (up to 0.5 s before its end)
  std::size_t delivered = 0;       // of those, the ones that arrived (at any time)
  double cpu_s = 0;              // the streaming process, in the window
  double x_cpu_s = 0;            // the X server, in the window
  double peak_mib = 0;           // the streaming process's VmHWM at the window's end
  int decode_errors = 0;
  std::string failure;
};

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto index = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(index, v.size() - 1)];
}

// ffmpeg with the host's encoder settings (host/src/linux/encoder.cpp, encoder_rules.cpp):
// libx264 superfast, zerolatency, no B-frames, no periodic or scene-cut key frames, the
// parameter sets before every IDR, CBR with the VBV maximum at the target and a buffer of
// 1/8 s, NV12 in BT.709 limited range; every captured frame passed on as it is
// (-fps_mode passthrough) and written at once (-flush_packets 1).
// With libx265 the same for HEVC: preset ultrafast and the host's x265 parameters, planar
// 4:2:0 (what libx265 takes).
std::vector<std::string> ffmpeg_command(const std::string& display, int fps, std::uint64_t kbps,
                                        const std::string& encoder) {
  const std::uint64_t bits = std::max<std::uint64_t>(kbps, 1000) * 1000;
  const bool hevc = encoder == "libx265";
  // The host's encoded size: an H.264 stream of a larger screen is scaled down to fit
  // 1920x1200 (bilinear, as the host's converter does); ffmpeg's side scales the same way.
  const auto encoded = pellux::host::platform::compute_encoded_size(
      {static_cast<std::uint32_t>(g_width), static_cast<std::uint32_t>(g_height)},
      hevc ? g_width : pellux::host::platform::kH264MaxWidth,
      hevc ? g_height : pellux::host::platform::kH264MaxHeight);
  const std::string scale = "scale=" + std::to_string(encoded.width) + ":" +
                            std::to_string(encoded.height) + ":flags=bilinear";
  return {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-nostats",
          "-f", "x11grab", "-draw_mouse", "0", "-framerate", std::to_string(fps),
          "-video_size", std::to_string(g_width) + "x" + std::to_string(g_height), "-i", display,
          "-an", "-vf", scale, "-c:v", encoder, "-preset", hevc ? "ultrafast" : "superfast", "-tune",
          "zerolatency", "-forced-idr", "1", hevc ? "-x265-params" : "-x264-params",
          hevc ? "repeat-headers=1:keyint=-1:scenecut=0:open-gop=0:bframes=0:info=0:log-level=error"
               : "repeat-headers=1:keyint=infinite:scenecut=0",
          "-bf", "0", "-b:v", std::to_string(bits), "-maxrate", std::to_string(bits),
          "-bufsize", std::to_string(bits / 8), "-pix_fmt", hevc ? "yuv420p" : "nv12",
          "-color_range", "tv", "-colorspace", "bt709", "-color_primaries", "bt709",
          "-color_trc", "bt709", "-fps_mode", "passthrough", "-flush_packets", "1", "-f",
          hevc ? "hevc" : "h264", "pipe:1"};
}

std::vector<std::string> ours_command(std::string program, const std::string& display, int fps,
                                      const Settings& settings) {
  const bool side_is_ours = program.empty();
  if (program.empty()) {
    std::error_code ec;
    program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  }
  std::vector<std::string> args = {
      program, "--serve", "--display", display, "--fps", std::to_string(fps), "--kbps",
      std::to_string(settings.kbps), "--size",
      std::to_string(g_width) + "x" + std::to_string(g_height), "--encoder", settings.encoder};
  // Ours only: a --baseline side stays as that build streams.
  if (settings.x264_frame_threads && side_is_ours) args.push_back("--x264-frame-threads");
  return args;
}

RunResult run_one(Side side, int fps, Content content, const Settings& settings, Xvfb& xvfb,
                  Drawer& drawer) {
  RunResult result;
  result.side = side;
  result.fps = fps;
  result.content = content;
  result.window_s = content == Content::kStill ? settings.still_window_s : settings.window_s;
  drawer.start(content, fps);

  const std::string log_name = std::string(side_name(side)) + "-" + std::to_string(fps) + "-" +
                               content_name(content) + ".log";
  const bool hevc = settings.encoder == "libx265";
  const auto args =
      side == Side::kFfmpeg
          ? ffmpeg_command(xvfb.display, fps, settings.kbps, settings.encoder)
          : ours_command(side == Side::kBaseline ? settings.baseline : std::string(),
                         xvfb.display, fps, settings);
  SpawnOptions spawn_options;
  spawn_options.stdin_pipe = true;
  spawn_options.stdout_pipe = true;
  spawn_options.stderr_path = (settings.logs / log_name).string();
  spawn_options.cpus = settings.stream_cpus;
  auto child = ChildProcess::spawn(args, spawn_options);
  if (!child) {
    result.failure = child.error();
    drawer.stop();
    return result;
  }
  UnitQueue queue;
  const int fd = child->stdout_fd();
  std::thread reader(
      [&] { side == Side::kFfmpeg ? read_annex_b(fd, hevc, queue) : read_host_frames(fd, queue); });
  std::vector<Arrival> arrivals;
  std::thread decoder([&] { arrivals = decode_all(queue, hevc, result.decode_errors); });

  std::this_thread::sleep_for(std::chrono::duration<double>(settings.warmup_s));
  const Clock::time_point start = Clock::now();
  const double cpu0 = cpu_seconds(child->pid()), x0 = cpu_seconds(xvfb.process.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(result.window_s));
  const Clock::time_point end = Clock::now();
  result.cpu_s = cpu_seconds(child->pid()) - cpu0;
  result.x_cpu_s = cpu_seconds(xvfb.process.pid()) - x0;
  result.peak_mib = peak_rss_mib(child->pid());
  result.window_s = seconds_since(start, end);

  // Ours ends when its standard input closes; ffmpeg ends cleanly on SIGINT.
  child->close_stdin();
  if (side == Side::kFfmpeg) kill(child->pid(), SIGINT);
  if (!child->wait_for_exit(5s)) child->end(SIGKILL, 5s);
  reader.join();
  decoder.join();
  drawer.stop();

  std::set<std::int64_t> seen;
  for (const Arrival& a : arrivals) {
    const bool inside = a.when >= start && a.when < end;
    const bool first = a.number >= 0 && seen.insert(a.number).second;
    if (!inside) continue;
    ++result.units;
    if (a.number < 0) {
      ++result.unreadable;
      continue;
    }
    if (!first) continue;
    ++result.new_pictures;
    if (content == Content::kStill) continue;
    if (auto drawn = drawer.stamp(a.number)) {
      result.latency_ms.push_back(std::chrono::duration<double, std::milli>(a.when - *drawn).count());
      result.glass_ms.push_back(std::chrono::duration<double, std::milli>(a.decoded - *drawn).count());
      if (a.handed) {
        result.to_sink_ms.push_back(std::chrono::duration<double, std::milli>(*a.handed - *drawn).count());
      }
    }
  }
  // Of the pictures drawn in the window (but not in its last half second, whose frames may
  // arrive after the stream ended), the share that reached the client.
  if (changing(content)) {
    for (std::int64_t n = 0; n < drawer.drawn(); ++n) {
      const auto drawn = drawer.stamp(n);
      if (!drawn || *drawn < start || *drawn >= end - 500ms) continue;
      ++result.drawn;
      if (seen.contains(n)) ++result.delivered;
    }
  }
  if (arrivals.empty()) result.failure = "no frames arrived (see " + (settings.logs / log_name).string() + ")";
  return result;
}

void print_run(const RunResult& r) {
  std::printf("%-6s %3d fps %-8s  %6.1f s  %5zu units  %6.2f fps out  %6.2f new/s  delivered %5.3f  "
              "lat median %6.1f ms  p99 %6.1f ms  (to sink %5.1f ms, decoded %5.1f ms)  "
              "cpu %5.1f s/min  X %5.1f s/min  peak %6.1f MiB%s%s\n",
              side_name(r.side), r.fps, content_name(r.content), r.window_s, r.units,
              static_cast<double>(r.units) / r.window_s,
              static_cast<double>(r.new_pictures) / r.window_s,
              r.drawn ? static_cast<double>(r.delivered) / static_cast<double>(r.drawn) : 0.0,
              percentile(r.latency_ms, 0.5), percentile(r.latency_ms, 0.99),
              percentile(r.to_sink_ms, 0.5), percentile(r.glass_ms, 0.5), r.cpu_s * 60 / r.window_s,
              r.x_cpu_s * 60 / r.window_s, r.peak_mib,
              r.unreadable ? (" unreadable " + std::to_string(r.unreadable)).c_str() : "",
              r.failure.empty() ? "" : ("  FAILED: " + r.failure).c_str());
  std::fflush(stdout);
}

// The side-by-side table in Markdown, with ours / ffmpeg ratios. With several rounds the
// latency percentiles are taken over the samples of all rounds together (ffmpeg's latency
// depends on where its capture clock falls between two drawings, which changes from run to
// run), every other figure is the median over the rounds.
void print_table(const std::vector<RunResult>& runs, const Settings& settings) {
  auto median_of = [&](Side side, int fps, Content content, double (*figure)(const RunResult&)) {
    std::vector<double> v;
    for (const RunResult& r : runs) {
      if (r.side == side && r.fps == fps && r.content == content && r.failure.empty()) {
        v.push_back(figure(r));
      }
    }
    return percentile(v, 0.5);
  };
  auto pooled = [&](Side side, int fps, Content content, std::vector<double> RunResult::*samples,
                    double q) {
    std::vector<double> all;
    for (const RunResult& r : runs) {
      if (r.side == side && r.fps == fps && r.content == content && r.failure.empty()) {
        all.insert(all.end(), (r.*samples).begin(), (r.*samples).end());
      }
    }
    return percentile(all, q);
  };
  struct Row {
    const char* name;
    double (*figure)(const RunResult&);
    std::vector<double> RunResult::*samples = nullptr;  // pooled over the rounds instead
    double q = 0;
    bool still_too = false;  // also for the still desktop
  };
  const Row rows[] = {
      {"latency to arrival, median (ms)", nullptr, &RunResult::latency_ms, 0.5},
      {"latency to arrival, p99 (ms)", nullptr, &RunResult::latency_ms, 0.99},
      {"glass to glass (decoded), median (ms)", nullptr, &RunResult::glass_ms, 0.5},
      {"glass to glass (decoded), p99 (ms)", nullptr, &RunResult::glass_ms, 0.99},
      {"of which to the writer's sink, median (ms)", nullptr, &RunResult::to_sink_ms, 0.5},
      {"frames out per s",
       [](const RunResult& r) { return static_cast<double>(r.units) / r.window_s; }, nullptr, 0,
       true},
      {"new pictures per s",
       [](const RunResult& r) { return static_cast<double>(r.new_pictures) / r.window_s; }},
      {"pictures delivered / drawn",
       [](const RunResult& r) {
         return r.drawn ? static_cast<double>(r.delivered) / static_cast<double>(r.drawn) : 0.0;
       }},
      {"CPU s per min", [](const RunResult& r) { return r.cpu_s * 60 / r.window_s; }, nullptr, 0,
       true},
      {"X server CPU s per min", [](const RunResult& r) { return r.x_cpu_s * 60 / r.window_s; },
       nullptr, 0, true},
      {"peak RSS (MiB)", [](const RunResult& r) { return r.peak_mib; }, nullptr, 0, true},
  };
  const bool before = !settings.baseline.empty();
  std::printf("\n| %dx%d, %s, %llu kbit/s | drawing | fps |%s ours | ffmpeg x11grab | ours / ffmpeg |\n",
              g_width, g_height, settings.encoder.c_str(),
              static_cast<unsigned long long>(settings.kbps), before ? " before |" : "");
  std::printf("|---|---|---|%s---|---|---|\n", before ? "---|" : "");
  for (const Content content : {Content::kJittered, Content::kFixed, Content::kStill}) {
    if (content == Content::kFixed && !settings.fixed) continue;
    if (content == Content::kStill && !settings.still) continue;
    for (const Row& row : rows) {
      if (content == Content::kStill && !row.still_too) continue;
      for (int fps : settings.fps) {
        auto figure = [&](Side side) {
          return row.samples ? pooled(side, fps, content, row.samples, row.q)
                             : median_of(side, fps, content, row.figure);
        };
        const double ours = figure(Side::kOurs);
        const double theirs = figure(Side::kFfmpeg);
        std::printf("| %s | %s | %d |", row.name, content_name(content), fps);
        if (before) std::printf(" %.2f |", figure(Side::kBaseline));
        if (theirs > 0) {
          std::printf(" %.2f | %.2f | %.2f |\n", ours, theirs, ours / theirs);
        } else {
          std::printf(" %.2f | %.2f | - |\n", ours, theirs);
        }
      }
    }
  }
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------
// --serve: the host's stream, written to standard output as the connection's frames

// The connection's byte sink in --serve: each frame behind the instant the writer handed it
// over, so that the benchmark can tell the pipeline's time from the pipe's.
class FdSink final : public pellux::proto::ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  std::expected<void, pellux::proto::ProtoError> write_all(pellux::proto::ByteView data) override {
    const std::int64_t handed = Clock::now().time_since_epoch().count();
    framed_.resize(sizeof handed + data.size());
    std::memcpy(framed_.data(), &handed, sizeof handed);
    std::memcpy(framed_.data() + sizeof handed, data.data(), data.size());
    std::size_t done = 0;
    while (done < framed_.size()) {
      const ssize_t n = write(fd_, framed_.data() + done, framed_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(pellux::proto::ProtoError::io(std::strerror(errno)));
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
  void shutdown() override {}

 private:
  int fd_;
  std::vector<std::uint8_t> framed_;  // the instant, then the frame: one write per frame
};

int serve(const std::string& display, int fps, std::uint64_t kbps, const std::string& encoder,
          bool x264_frame_threads) {
  // A reader that went away makes the writer fail and the pipeline end, not this process die.
  signal(SIGPIPE, SIG_IGN);
  pellux::host::linux_desktop::LinuxPlatformOptions options;
  options.display_name = display;
  // The software encoder that ffmpeg's side uses too, even where a render node exists.
  options.video.candidates = {{encoder, ""}};
  options.video.x264_frame_threads = x264_frame_threads;
  pellux::host::linux_desktop::LinuxPlatform platform(std::make_shared<std::atomic<bool>>(false),
                                                      options);
  auto sender = pellux::proto::start_writer(std::make_unique<FdSink>(1),
                                            pellux::proto::RecordCipher(bench_key()));
  if (!sender) {
    std::fprintf(stderr, "writer: %s\n", std::string(sender.error().text()).c_str());
    return 1;
  }
  pellux::host::platform::StreamParams params;
  params.max_width = g_width;
  params.max_height = g_height;
  params.fps = fps;
  params.bitrate_kbps = kbps;
  params.h264 = encoder != "libx265";
  std::optional<pellux::host::platform::VideoStream> stream;
  {
    auto started = platform.start_video_stream(params, *sender);
    if (!started) {
      std::fprintf(stderr, "stream: %s\n", started.error().c_str());
      return 1;
    }
    stream.emplace(std::move(*started));
  }
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  stream.reset();
  return 0;
}

// --draw: only the changing screen on another program's display, until standard input
// closes (scripts/bench-host-memory streams it through the real host).
int draw_only(const std::string& display, int fps) {
  auto drawer = Drawer::open(display);
  if (!drawer) {
    std::fprintf(stderr, "%s\n", drawer.error().c_str());
    return 1;
  }
  (*drawer)->start(Content::kFixed, fps);
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  return 0;
}

// "2560x1440" into the screen's size; false for anything else (or a size the blocks of the
// number do not fit).
bool parse_size(const std::string& text) {
  int w = 0, h = 0;
  char x = 0;
  std::stringstream in(text);
  if (!(in >> w >> x >> h) || x != 'x' || w < kBits * kBlock || h < 2 * kBlock || w > 8192 ||
      h > 8192 || w % 2 != 0 || h % 2 != 0) {
    return false;
  }
  g_width = w;
  g_height = h;
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_linux_stream [--fps 30,60] [--seconds 10] [--warmup 2] [--still-seconds 10]\n"
               "                          [--no-still] [--no-fixed] [--rounds 1] [--kbps 8000]\n"
               "                          [--size 1920x1080] [--encoder libx264|libx265]\n"
               "                          [--stream-cpus 4-7] [--baseline OTHER_BUILD/bench_linux_stream]\n"
               "                          [--x264-frame-threads] [--keep-logs]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto value = [&](std::size_t& i) -> std::string { return i + 1 < args.size() ? args[++i] : ""; };

  if (args.size() == 4 && args[0] == "--draw" && args[2] == "--fps") {
    return draw_only(args[1], std::stoi(args[3]));
  }
  if (!args.empty() && args[0] == "--serve") {
    std::string display;
    int fps = 60;
    std::uint64_t kbps = 8000;
    std::string encoder = "libx264";
    bool frame_threads = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--display") display = value(i);
      else if (args[i] == "--fps") fps = std::stoi(value(i));
      else if (args[i] == "--kbps") kbps = std::stoull(value(i));
      else if (args[i] == "--encoder") encoder = value(i);
      else if (args[i] == "--size" && !parse_size(value(i))) return usage();
      else if (args[i] == "--x264-frame-threads") frame_threads = true;
    }
    return serve(display, fps, kbps, encoder, frame_threads);
  }

  Settings settings;
  bool smoke = false;
  try {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a.starts_with("--benchmark")) {
        smoke = true;
      } else if (a == "--fps") {
        settings.fps.clear();
        std::stringstream list(value(i));
        for (std::string f; std::getline(list, f, ',');) settings.fps.push_back(std::stoi(f));
      } else if (a == "--seconds") {
        settings.window_s = std::stod(value(i));
      } else if (a == "--warmup") {
        settings.warmup_s = std::stod(value(i));
      } else if (a == "--still-seconds") {
        settings.still_window_s = std::stod(value(i));
      } else if (a == "--baseline") {
        settings.baseline = value(i);
      } else if (a == "--keep-logs") {
        settings.keep_logs = true;
      } else if (a == "--no-still") {
        settings.still = false;
      } else if (a == "--no-fixed") {
        settings.fixed = false;
      } else if (a == "--x264-frame-threads") {
        settings.x264_frame_threads = true;
      } else if (a == "--size") {
        if (!parse_size(value(i))) return usage();
      } else if (a == "--encoder") {
        settings.encoder = value(i);
        if (settings.encoder != "libx264" && settings.encoder != "libx265") {
          // VA-API needs a render node and ffmpeg's side a hwupload chain: not built here.
          std::fprintf(stderr, "bench_linux_stream: --encoder takes libx264 or libx265\n");
          return usage();
        }
      } else if (a == "--rounds") {
        settings.rounds = std::stoi(value(i));
      } else if (a == "--kbps") {
        settings.kbps = std::stoull(value(i));
      } else if (a == "--stream-cpus") {
        settings.stream_cpus_text = value(i);
        settings.stream_cpus = parse_cpus(settings.stream_cpus_text);
        if (!settings.stream_cpus) return usage();
      } else {
        return usage();
      }
    }
  } catch (const std::exception&) {
    return usage();
  }
  if (smoke) {
    // The CI's smoke run: both sides start, deliver and decode; no figure is meant.
    settings.fps = {30};
    settings.warmup_s = 1;
    settings.window_s = 2;
    settings.still = false;
    settings.fixed = false;
    settings.rounds = 1;
  }
  for (const char* tool : {"Xvfb", "ffmpeg"}) {
    if (!on_path(tool)) {
      std::printf("bench_linux_stream: skipped, %s is not installed (Debian packages xvfb, ffmpeg)\n", tool);
      return 0;
    }
  }

  char folder[] = "/tmp/pellux-stream-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  settings.logs = folder;
  auto xvfb = start_xvfb();
  if (!xvfb) {
    std::fprintf(stderr, "%s\n", xvfb.error().c_str());
    return 1;
  }
  auto drawer = Drawer::open(xvfb->display);
  if (!drawer) {
    std::fprintf(stderr, "%s\n", drawer.error().c_str());
    return 1;
  }
  std::printf("Xvfb %s at %dx%d; streaming processes on cpus %s; logs in %s\n", xvfb->display.c_str(),
              g_width, g_height, settings.stream_cpus_text.empty() ? "(any)" : settings.stream_cpus_text.c_str(),
              folder);
  std::fflush(stdout);

  std::vector<RunResult> runs;
  bool failed = false;
  for (int round = 0; round < settings.rounds; ++round) {
    for (const Content content : {Content::kJittered, Content::kFixed, Content::kStill}) {
      if (content == Content::kFixed && !settings.fixed) continue;
      if (content == Content::kStill && !settings.still) continue;
      for (int fps : settings.fps) {
        // Alternating sides, so that a change in the machine's load falls on both.
        std::vector<Side> order = {Side::kOurs, Side::kFfmpeg};
        if (!settings.baseline.empty()) order.push_back(Side::kBaseline);
        if (round % 2 == 1) std::reverse(order.begin(), order.end());
        for (const Side side : order) {
          runs.push_back(run_one(side, fps, content, settings, *xvfb, **drawer));
          print_run(runs.back());
          failed = failed || !runs.back().failure.empty();
        }
      }
    }
  }
  print_table(runs, settings);
  drawer->reset();
  std::error_code ec;
  if (!failed && !settings.keep_logs) std::filesystem::remove_all(folder, ec);
  return failed ? 1 : 0;
}
