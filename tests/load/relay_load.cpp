// pellux-relay-load: one pellux-relay process under load on 127.0.0.1.
//
//   1. registers H test hosts (each its own key, challenge and proof) and keeps their control
//      connections open: the relay's resident memory per idle host;
//   2. opens S relayed sessions to S of them and copies B bytes from each client to its host
//      at once: the relay's throughput and CPU;
//   3. the same S × B bytes over S connections through a trivial forwarding process (this
//      program again, with --forwarder: a thread per direction, blocking 64 KiB reads and
//      writes), which crosses loopback twice like the relay does;
//   4. the same S × B bytes over S direct loopback connections.
// Steps 2 to 4 run --rounds times in turn (3), and the median of each counts. The writers and
// readers are one polling thread per usable CPU in every step.
// Full run (docs/performance.md): pellux-relay-load. Smoke form for the test suite: --quick.
// --relay PATH runs another pellux-relay binary (an earlier build, side by side); --threads N
// is handed to it (default: its own, one per CPU). Every loop is bounded in count, and every
// read has a guard time.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "relay_load_peers.h"


namespace {

using namespace pellux::load;

std::size_t usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}
using namespace std::chrono_literals;
using pellux::proto::Socket;

// Copies `bytes` over every pair at once (writer → reader); the seconds it took. As many
// threads as this process may use CPUs share the pairs, each polling its own, so the writers
// and readers hold the same number of threads in every phase and the process between them
// (relay or forwarder) is not outnumbered by hundreds of copying threads.
double copy_all(std::vector<std::pair<Socket, Socket>>& pairs, std::size_t bytes) {
  const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(usable_cpus(), pairs.size()));
  std::atomic<std::size_t> short_reads{0};
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&pairs, &short_reads, bytes, w, workers] {
      struct Side {
        int fd;
        bool writing;
        std::size_t done = 0;
      };
      std::vector<Side> sides;
      for (std::size_t i = w; i < pairs.size(); i += workers) {
        sides.push_back({static_cast<int>(pairs[i].first.native()), true});
        sides.push_back({static_cast<int>(pairs[i].second.native()), false});
      }
      std::vector<std::uint8_t> chunk(64 * 1024, 0x5a);
      std::vector<std::uint8_t> buffer(64 * 1024);
      std::vector<pollfd> polled;
      std::vector<Side*> of;
      for (;;) {
        polled.clear();
        of.clear();
        for (Side& side : sides) {
          if (side.done >= bytes) continue;
          polled.push_back({side.fd, static_cast<short>(side.writing ? POLLOUT : POLLIN), 0});
          of.push_back(&side);
        }
        if (polled.empty()) return;
        if (::poll(polled.data(), polled.size(), static_cast<int>(kGuard.count() * 1000)) <= 0) break;
        for (std::size_t i = 0; i < polled.size(); ++i) {
          if (polled[i].revents == 0) continue;
          Side& side = *of[i];
          const std::size_t want = std::min(chunk.size(), bytes - side.done);
          const ssize_t n = side.writing ? ::send(side.fd, chunk.data(), want, MSG_DONTWAIT | MSG_NOSIGNAL)
                                         : ::recv(side.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (n > 0) {
            side.done += static_cast<std::size_t>(n);
          } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            side.done = bytes;  // the stream ended or broke: counted below if a reader
            if (!side.writing) ++short_reads;
          }
        }
      }
      ++short_reads;  // the guard time passed
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (short_reads > 0) {
    std::cerr << short_reads << " connections ended early\n";
    std::exit(1);
  }
  return seconds;
}

// Blocking copy of one direction until the end, then the half close.
void forward(std::shared_ptr<Socket> from, std::shared_ptr<Socket> to) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto n = from->recv_some(buffer);
    if (!n || *n == 0) break;
    if (!to->send_all(std::span<const std::uint8_t>(buffer.data(), *n))) break;
  }
  ::shutdown(static_cast<int>(to->native()), SHUT_WR);
}

// The trivial forwarding process: every connection accepted is forwarded to 127.0.0.1:target.
int run_forwarder(std::uint16_t target) {
  signal(SIGPIPE, SIG_IGN);
  auto listener = pellux::proto::Listener::bind("127.0.0.1", 0);
  if (!listener) return 1;
  std::cout << "listening on " << listener->port() << std::endl;
  for (;;) {
    auto accepted = listener->accept();
    if (!accepted) continue;
    auto outside = std::make_shared<Socket>(std::move(accepted->first));
    auto inside = pellux::proto::tcp_connect("127.0.0.1", target, 5s);
    if (!inside) continue;
    auto in = std::make_shared<Socket>(std::move(*inside));
    std::thread(forward, outside, in).detach();
    std::thread(forward, in, outside).detach();
  }
}

// This process's own CPU seconds (user + system): the writers and readers of every phase.
double own_cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--forwarder") {
    return run_forwarder(static_cast<std::uint16_t>(std::stoi(std::string(args[1]))));
  }
  bool quick = false;
  std::string relay_binary = PELLUX_RELAY_BINARY;
  std::string threads;
  int rounds = 3;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--quick") {
      quick = true;
    } else if (args[i] == "--relay" && i + 1 < args.size()) {
      relay_binary = args[++i];
    } else if (args[i] == "--threads" && i + 1 < args.size()) {
      threads = args[++i];
    } else if (args[i] == "--rounds" && i + 1 < args.size()) {
      rounds = std::max(1, std::stoi(std::string(args[++i])));
    } else {
      std::cerr << "usage: pellux-relay-load [--quick] [--relay PATH] [--threads N] [--rounds N]\n";
      return 2;
    }
  }
  if (quick) rounds = 1;
  const std::size_t hosts = quick ? 50 : 1000;
  const std::size_t sessions = quick ? 10 : 200;
  const std::size_t bytes = quick ? (1u << 20) : (32u << 20);
  signal(SIGPIPE, SIG_IGN);

  // The relay as its own process, so its memory and CPU are its own.
  char tmpl[] = "/tmp/pellux-relay-load-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string log = dir + "/relay.log";
  const std::string forwarder_log = dir + "/forwarder.log";
  std::vector<std::string> relay_args = {relay_binary, "--listen", "127.0.0.1:0", "--max-per-address", "100000",
                                         "--max-sessions-per-host", "16"};
  if (!threads.empty()) relay_args.insert(relay_args.end(), {"--threads", threads});
  const Child relay = spawn_listening(relay_args, log);
  const pid_t pid = relay.pid;
  const std::uint16_t port = relay.port;

  const Figures empty = figures_of(pid);
  std::vector<Host> registered;
  registered.reserve(hosts);
  for (std::size_t i = 0; i < hosts; ++i) registered.push_back(register_host(port));
  std::this_thread::sleep_for(200ms);
  const Figures idle = figures_of(pid);

  // The sessions: client → relay → host data connection.
  std::vector<std::pair<Socket, Socket>> relayed;
  for (std::size_t i = 0; i < sessions; ++i) {
    Host& h = registered[i];
    Socket client = dial(port);
    put(client, R"({"host":")" + h.id + R"(","role":"client","v":1})" "\n");
    const auto incoming = nlohmann::json::parse(line_of(h.control));
    Socket data = dial(port);
    put(data, R"({"role":"host-data","session":")" + incoming["session"].get<std::string>() + "\"}\n");
    if (line_of(data) != R"({"ok":true})" || line_of(client) != R"({"ok":true})") {
      std::cerr << "a session did not pair\n";
      return 1;
    }
    relayed.emplace_back(std::move(client), std::move(data));
  }

  // The same number of connections direct, and through the forwarding process.
  auto listener = pellux::proto::Listener::bind("127.0.0.1", 0);
  std::vector<std::pair<Socket, Socket>> plain;
  for (std::size_t i = 0; i < sessions; ++i) {
    Socket a = dial(listener->port());
    auto b = listener->accept();
    plain.emplace_back(std::move(a), std::move(b->first));
  }
  const Child forwarder =
      spawn_listening({"/proc/self/exe", "--forwarder", std::to_string(listener->port())}, forwarder_log);
  std::vector<std::pair<Socket, Socket>> forwarded;
  for (std::size_t i = 0; i < sessions; ++i) {
    Socket a = dial(forwarder.port);
    auto b = listener->accept();
    forwarded.emplace_back(std::move(a), std::move(b->first));
  }

  std::vector<double> relayed_s, forwarded_s, plain_s;
  double relay_cpu = 0, forwarder_cpu = 0;
  double tool_cpu[3] = {0, 0, 0};  // relayed, forwarded, plain: the writers' and readers' CPU
  long session_rss = 0;
  for (int r = 0; r < rounds; ++r) {
    const Figures before = figures_of(pid);
    double t0 = own_cpu();
    relayed_s.push_back(copy_all(relayed, bytes));
    tool_cpu[0] += own_cpu() - t0;
    const Figures after = figures_of(pid);
    relay_cpu += after.cpu_s - before.cpu_s;
    session_rss = std::max(session_rss, after.rss_kib);
    const Figures f_before = figures_of(forwarder.pid);
    t0 = own_cpu();
    forwarded_s.push_back(copy_all(forwarded, bytes));
    tool_cpu[1] += own_cpu() - t0;
    forwarder_cpu += figures_of(forwarder.pid).cpu_s - f_before.cpu_s;
    t0 = own_cpu();
    plain_s.push_back(copy_all(plain, bytes));
    tool_cpu[2] += own_cpu() - t0;
  }
  const double relayed_m = median(relayed_s), forwarded_m = median(forwarded_s), plain_m = median(plain_s);

  const double total_mb = static_cast<double>(sessions * bytes) / 1e6;
  fmt::print("hosts registered: {}, idle relay memory {} KiB → {} KiB: {:.1f} KiB per idle host\n", hosts,
             empty.rss_kib, idle.rss_kib,
             static_cast<double>(idle.rss_kib - empty.rss_kib) / static_cast<double>(hosts));
  fmt::print("relayed sessions: {} × {} MiB, median of {}: {:.0f} MB/s ({:.2f} s), relay CPU {:.2f} s a round, "
             "memory {} KiB ({:.1f} KiB per session)\n",
             sessions, bytes >> 20, rounds, total_mb / relayed_m, relayed_m, relay_cpu / rounds, session_rss,
             static_cast<double>(session_rss - idle.rss_kib) / static_cast<double>(sessions));
  fmt::print("through a trivial forwarder: {:.0f} MB/s ({:.2f} s), its CPU {:.2f} s a round\n", total_mb / forwarded_m,
             forwarded_m, forwarder_cpu / rounds);
  fmt::print("plain loopback: {:.0f} MB/s ({:.2f} s)\n", total_mb / plain_m, plain_m);
  const double gb = total_mb / 1e3;
  fmt::print("CPU per GB, writers and readers + the process between: relayed {:.2f} + {:.2f} s, forwarded {:.2f} + "
             "{:.2f} s, plain {:.2f} s\n",
             tool_cpu[0] / rounds / gb, relay_cpu / rounds / gb, tool_cpu[1] / rounds / gb, forwarder_cpu / rounds / gb,
             tool_cpu[2] / rounds / gb);
  fmt::print("relayed / forwarded: {:.2f}, relayed / plain: {:.2f}\n", forwarded_m / relayed_m, plain_m / relayed_m);

  stop(forwarder);
  stop(relay);
  std::remove(log.c_str());
  std::remove(forwarder_log.c_str());
  rmdir(dir.c_str());
  return 0;
}
