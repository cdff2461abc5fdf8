#include "desktop_control_session_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <optional>

#include <fmt/format.h>

namespace pellux::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kClient = PELLUX_CLIENT_BINARY;

// Reads one line from `fd` within `limit`.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return {};
    text.append(buffer, static_cast<std::size_t>(n));
  }
  text.erase(text.find('\n'));
  return text;
}

}  // namespace

std::vector<std::string> gtk_environment(const fs::path& folder, const std::string& display,
                                         const std::string& bus) {
  return {"PATH=/usr/bin:/bin",
          "HOME=" + folder.string(),
          "XDG_RUNTIME_DIR=" + (folder / "run").string(),
          "DISPLAY=" + display,
          "DBUS_SESSION_BUS_ADDRESS=" + bus,
          "GSETTINGS_BACKEND=memory",
          "GDK_BACKEND=x11",
          "GTK_IM_MODULE=gtk-im-context-simple",
          // A sanitizer build of the window reports nothing about GTK's own allocations.
          "ASAN_OPTIONS=detect_leaks=0"};
}

std::expected<PrivateSessionBus, std::string> PrivateSessionBus::start(const fs::path& folder,
                                                                       const std::string& display) {
  const auto daemon = find_program("dbus-daemon");
  const auto setsid = find_program("setsid");
  if (!daemon || !setsid || !fs::exists("/usr/libexec/at-spi-bus-launcher")) {
    return std::unexpected(std::string(kNoAtspi));
  }
  fs::create_directories(folder / "run");
  fs::permissions(folder / "run", fs::perms::owner_all);
  const std::string address = "unix:path=" + (folder / "bus").string();
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe2 failed"));
  ProcessLaunch launch;
  // setsid execs in place (the child is no group leader), so the daemon's pid leads a new
  // process group that its activated services join.
  launch.program = *setsid;
  launch.args = {daemon->string(), "--session", "--nofork", "--nosyslog",
                 "--address=" + address, "--print-address=3"};
  launch.env = gtk_environment(folder, display, address);
  launch.output = folder / "bus.log";
  launch.pass_as_fd3 = ready[1];
  auto process = BackgroundProcess::start(launch);
  ::close(ready[1]);
  if (!process) {
    ::close(ready[0]);
    return std::unexpected(process.error());
  }
  const auto printed = read_line(ready[0], 10s);
  ::close(ready[0]);
  if (!printed) {
    return std::unexpected("the private session bus did not start:\n" +
                           read_text_file(folder / "bus.log"));
  }
  return PrivateSessionBus(address, std::move(*process));
}

PrivateSessionBus::~PrivateSessionBus() {
  const pid_t group = process_.pid();
  if (group > 0) {
    // The daemon is reaped only after the last signal to its group: until then its pid, and
    // so the group's id, can't be given to another process.
    ::kill(-group, SIGTERM);
    wait_until(
        [&] {
          siginfo_t info{};
          return ::waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT) ==
                     0 &&
                 info.si_pid == group;
        },
        2s);
    ::kill(-group, SIGKILL);  // whatever of the group did not end by itself
  }
  (void)process_.stop(2s);
}

ChildResult run_paired_client(const fs::path& host_folder, std::vector<std::string> args,
                              std::chrono::seconds limit) {
  args.push_back("--config");
  args.push_back((host_folder / "client").string());
  return run_child(kClient, args, environment_with({{"HOME", (host_folder / "home").string()}}),
                   limit);
}

std::expected<InteractiveInput, std::string> InteractiveInput::start(const fs::path& host_folder,
                                                                    const std::string& endpoint,
                                                                    const fs::path& log) {
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe2 failed"));
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected("cannot open " + log.string());
  }
  const std::string config = (host_folder / "client").string();
  std::vector<std::string> args{kClient, "input", endpoint, "-", "--config", config};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environment_with({{"HOME", (host_folder / "home").string()}});
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, out, 2);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, kClient.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out);
  if (rc != 0) {
    ::close(in[1]);
    return std::unexpected(std::string("spawn failed: ") + std::strerror(rc));
  }
  return InteractiveInput(pid, in[1]);
}

bool InteractiveInput::send(std::string_view line) {
  if (stdin_ < 0) return false;
  std::string text(line);
  text += '\n';
  std::size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL does not apply to pipes; a command that has gone gives EPIPE, and the
    // test runner's SIGPIPE would end the test binary, so the signal is blocked around it.
    sigset_t pipe_signal, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    const ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
    const int error = errno;
    if (n < 0 && error == EPIPE) {
      const timespec none{0, 0};
      (void)::sigtimedwait(&pipe_signal, nullptr, &none);  // the pending SIGPIPE
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (n < 0 && error == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int InteractiveInput::finish() {
  if (stdin_ >= 0) ::close(std::exchange(stdin_, -1));
  if (pid_ <= 0) return -1;
  int status = 0;
  const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 10s);
  if (!ended) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> png_size(
    const std::string& png) {
  // The signature, then the IHDR chunk: length, "IHDR", width and height big-endian.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      png.compare(12, 4, "IHDR") != 0) {
    return std::unexpected(std::string("not a PNG file"));
  }
  const auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(png[at + i]);
    return v;
  };
  return std::pair{be32(16), be32(20)};
}

std::expected<Picture, std::string> decode_png(const fs::path& png, bool keep_alpha) {
  const auto ffmpeg = find_program("ffmpeg");
  if (!ffmpeg) return std::unexpected(std::string("ffmpeg is not installed"));
  const auto size = png_size(read_text_file(png));
  if (!size) return std::unexpected(size.error());
  const ChildResult r = run_child(ffmpeg->string(),
                                  {"-v", "error", "-i", png.string(), "-f", "rawvideo",
                                   "-pix_fmt", "bgra", "-"},
                                  environment_with({}), 30s);
  Picture p = Picture::blank(static_cast<std::uint16_t>(size->first),
                             static_cast<std::uint16_t>(size->second));
  if (r.exit_code != 0 || r.out.size() != p.bgra.size()) {
    return std::unexpected(fmt::format("ffmpeg decoded {} bytes, not {}: {}", r.out.size(),
                                       p.bgra.size(), r.err));
  }
  for (std::size_t i = 0; i < p.bgra.size(); ++i) {
    p.bgra[i] = i % 4 == 3 && !keep_alpha ? 0 : static_cast<std::uint8_t>(r.out[i]);
  }
  return p;
}

std::expected<std::string, std::string> make_png(const fs::path& file, std::uint16_t width,
                                                 std::uint16_t height) {
  const auto ffmpeg = find_program("ffmpeg");
  if (!ffmpeg) return std::unexpected(std::string("ffmpeg is not installed"));
  const ChildResult r = run_child(
      ffmpeg->string(),
      {"-v", "error", "-y", "-f", "lavfi", "-i",
       fmt::format("testsrc=size={}x{}:rate=1", width, height), "-frames:v", "1",
       "-pix_fmt", "rgba", file.string()},
      environment_with({}), 30s);
  if (r.exit_code != 0) return std::unexpected("ffmpeg could not make a PNG: " + r.err);
  return read_text_file(file);
}

}  // namespace pellux::e2e
