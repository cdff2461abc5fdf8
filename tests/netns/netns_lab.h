// A small laboratory of network namespaces for the reachability tests: named namespaces
// joined by veth pairs, and the real peers (dbus-daemon, avahi-daemon, miniupnpd, the host
// program) started inside them. Nothing in a namespace reaches the machine's own network,
// so the addresses inside may be anything, public ones included.
//
// Cleanup: the destructor stops every process it started (SIGTERM, then SIGKILL), deletes
// its namespaces and its folder, also when the test failed. Namespaces left by a test
// program that died are found by their name ("rch<pid>-…") and removed, with whatever
// still runs in them, by the next Lab once that pid is gone (its folder too). Names carry the pid, so runs
// side by side never meet.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pellux::reach_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Polls `done` every 50 ms until it holds or `limit` passes (the limit only keeps a broken
// peer from hanging the run; nothing is measured).
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// Why the namespace tier cannot run here, or nothing when it can.
inline std::optional<std::string> lab_unavailable(const std::vector<std::string>& programs) {
  if (::geteuid() != 0) return "needs root to create network namespaces";
  for (const std::string& p : programs) {
    const std::string probe = "command -v " + p + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) return "needs " + p + " (scripts/setup installs it)";
  }
  return std::nullopt;
}

class Lab {
 public:
  explicit Lab(const std::string& tag) : prefix_("rch" + std::to_string(::getpid()) + tag) {
    remove_stale();
    std::string pattern = "/tmp/reach-lab-" + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) dir = pattern;
  }
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;
  ~Lab() {
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) stop(*it);
    for (const std::string& n : namespaces_) kill_and_delete(n);
    if (!dir.empty() && std::getenv("REACH_KEEP_LAB") == nullptr) {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  }

  fs::path dir;

  // Creates the namespace "<prefix>-<name>" with its loopback up; gives its name.
  std::string add_namespace(const std::string& name) {
    const std::string full = prefix_ + "-" + name;
    if (sh("ip netns add " + full) && sh("ip -n " + full + " link set lo up")) {
      namespaces_.push_back(full);
    }
    return full;
  }

  // Runs a shell command; its output goes to the lab's log. True when it succeeded.
  bool sh(const std::string& command) {
    const std::string line = "(" + command + ") >>" + (dir / "lab.log").string() + " 2>&1";
    write_log("$ " + command);
    return std::system(line.c_str()) == 0;
  }

  // Runs a shell command and gives its standard output.
  std::string output(const std::string& command) {
    std::string text;
    if (FILE* p = ::popen((command + " 2>>" + (dir / "lab.log").string()).c_str(), "r")) {
      char buffer[4096];
      std::size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
      ::pclose(p);
    }
    return text;
  }

  // Starts `argv` in namespace `ns` (the machine's own when empty) with extra environment
  // entries, its standard output and error in <dir>/<log>. Gives the pid (-1 on failure);
  // the lab stops it at the latest in its destructor.
  pid_t spawn(const std::string& ns, const std::vector<std::string>& argv,
              const std::vector<std::string>& env, const std::string& log) {
    std::vector<std::string> full;
    if (!ns.empty()) full = {"/usr/sbin/ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (auto& a : full) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string path = (dir / log).string();
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) processes_.push_back(pid);
    write_log("started " + std::to_string(pid) + ": " + argv.front() + " (log " + log + ")");
    return pid;
  }

  // SIGTERM, up to 5 s for it to end, then SIGKILL. Gives the exit code when it exited.
  std::optional<int> stop(pid_t pid, int sig = SIGTERM) {
    if (pid <= 0) return std::nullopt;
    std::erase(processes_, pid);
    ::kill(pid, sig);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
      if (r < 0) return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
  }

  bool running(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
  }

  std::string log(const std::string& name) { return read_text(dir / name); }

 private:
  void write_log(const std::string& line) {
    std::ofstream out(dir / "lab.log", std::ios::app);
    out << line << "\n";
  }

  static void kill_and_delete(const std::string& ns) {
    // Whatever still runs inside (a daemon a crashed test left) goes with the namespace.
    const std::string kill = "for p in $(ip netns pids " + ns + " 2>/dev/null); do kill -9 $p; done";
    (void)std::system(kill.c_str());
    (void)std::system(("ip netns del " + ns + " >/dev/null 2>&1").c_str());
  }

  // Namespaces "rch<pid>…-…" whose test program is gone.
  static void remove_stale() {
    FILE* p = ::popen("ip netns list 2>/dev/null", "r");
    if (p == nullptr) return;
    std::vector<std::string> stale;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
      std::string name(line);
      name = name.substr(0, name.find_first_of(" \n"));
      if (!name.starts_with("rch")) continue;
      std::size_t end = 3;
      while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
      if (end == 3) continue;
      const pid_t owner = static_cast<pid_t>(std::stol(name.substr(3, end - 3)));
      if (::kill(owner, 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    ::pclose(p);
    for (const std::string& n : stale) kill_and_delete(n);
    // And the folders of those runs, "/tmp/reach-lab-<pid>-…".
    std::error_code ignored;
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator("/tmp", ignored)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("reach-lab-")) continue;
      const std::string rest = name.substr(10);
      const std::size_t dash = rest.find('-');
      if (dash == 0 || dash == std::string::npos ||
          rest.find_first_not_of("0123456789") != dash) {
        continue;
      }
      const pid_t owner = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
      if (::kill(owner, 0) != 0 && errno == ESRCH) folders.push_back(entry.path());
    }
    for (const fs::path& f : folders) fs::remove_all(f, ignored);
  }

  std::string prefix_;
  std::vector<std::string> namespaces_;
  std::vector<pid_t> processes_;
};

// A private system bus for one avahi-daemon: its socket path and the address to hand out.
inline std::string private_bus_config(const fs::path& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>system</type><listen>unix:path=" + socket.string() + "</listen>"
         "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow receive_sender=\"*\"/>"
         "<allow send_type=\"method_call\"/><allow send_type=\"signal\"/></policy></busconfig>\n";
}

}  // namespace pellux::reach_tests

#include <sched.h>

namespace pellux::reach_tests {

// Runs `body` in a forked child that has joined network namespace `ns`, and gives what it
// returned (or "!…" when the namespace could not be joined). The child runs nothing but
// `body` and ends with _exit, so the test's own threads and state are left alone.
inline std::string run_in_namespace(const std::string& ns, const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "!pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "!fork";
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    const int nsfd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsfd < 0 || ::setns(nsfd, CLONE_NEWNET) != 0) {
      out = "!setns " + ns;
    } else {
      out = body();
    }
    std::size_t off = 0;
    while (off < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

}  // namespace pellux::reach_tests
