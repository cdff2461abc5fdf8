// pellux-relay-load: one pellux-relay process under load on 127.0.0.1.
//
//   1. registers H test hosts (each its own key, challenge and proof) and keeps their control
//      connections open: the relay's resident memory per idle host;
//   2. opens S relayed sessions to S of them and copies B bytes from each client to its host
//      at once: the relay's throughput and CPU;
//   3. the same S × B bytes over S plain loopback TCP connections, side by side: the ratio.
// Full run (docs/performance.md): pellux-relay-load. Smoke form for the test suite: --quick.
// Every loop is bounded in count, and every read has a guard time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/encoding.h"
#include "crypto/crypto.h"
#include "frame/socket.h"
#include "handshake/digits.h"
#include "handshake/host_signing.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using pellux::proto::Socket;
namespace crypto = pellux::proto::crypto;

constexpr auto kGuard = 30s;

struct Figures {
  long rss_kib = 0;
  double cpu_s = 0;
};

Figures figures_of(pid_t pid) {
  Figures f;
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) f.rss_kib = std::stol(line.substr(6));
  }
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string w; rest >> w;) fields.push_back(w);
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  if (fields.size() > 13) f.cpu_s = (std::stod(fields[11]) + std::stod(fields[12])) / tick;
  return f;
}

Socket dial(std::uint16_t port) {
  auto s = pellux::proto::tcp_connect("127.0.0.1", port, 5s);
  if (!s) {
    std::cerr << "connect: " << s.error().text() << "\n";
    std::exit(1);
  }
  (void)s->set_recv_timeout(kGuard);
  return std::move(*s);
}

std::string line_of(Socket& s) {
  std::string line;
  for (;;) {
    std::uint8_t b = 0;
    auto n = s.recv_some(std::span<std::uint8_t>(&b, 1));
    if (!n || *n == 0) return line;
    if (b == '\n') return line;
    line.push_back(static_cast<char>(b));
  }
}

void put(Socket& s, const std::string& text) { (void)s.send_all(pellux::proto::to_bytes(text)); }

struct Host {
  std::string id;
  Socket control;
};

Host register_host(std::uint16_t port) {
  const auto key = crypto::Ed25519Key::generate();
  Host h{pellux::proto::fingerprint_digits(key.public_key()), dial(port)};
  nlohmann::json reg = {{"id", h.id}, {"key", pellux::proto::base64_encode(key.public_key())}, {"role", "host"}, {"v", 2}};
  put(h.control, reg.dump() + "\n");
  const auto challenge = nlohmann::json::parse(line_of(h.control));
  const auto nonce = pellux::proto::base64_decode(challenge["nonce"].get<std::string>());
  nlohmann::json proof = {{"sig", pellux::proto::base64_encode(pellux::proto::relay_proof(key, *nonce))},
                          {"type", "proof"}};
  put(h.control, proof.dump() + "\n");
  if (line_of(h.control).find("registered") == std::string::npos) {
    std::cerr << "a host was not registered\n";
    std::exit(1);
  }
  return h;
}

// Copies `bytes` over every pair at once (writer → reader); the seconds it took.
double copy_all(std::vector<std::pair<Socket, Socket>>& pairs, std::size_t bytes) {
  std::vector<std::thread> threads;
  std::atomic<std::size_t> short_reads{0};
  const auto start = std::chrono::steady_clock::now();
  for (auto& [writer, reader] : pairs) {
    threads.emplace_back([&w = writer, bytes] {
      std::vector<std::uint8_t> chunk(64 * 1024, 0x5a);
      for (std::size_t sent = 0; sent < bytes; sent += chunk.size()) {
        (void)w.send_all(std::span<const std::uint8_t>(chunk.data(), std::min(chunk.size(), bytes - sent)));
      }
    });
    threads.emplace_back([&r = reader, bytes, &short_reads] {
      std::vector<std::uint8_t> buffer(64 * 1024);
      std::size_t got = 0;
      while (got < bytes) {
        auto n = r.recv_some(buffer);
        if (!n || *n == 0) break;
        got += *n;
      }
      if (got < bytes) ++short_reads;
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

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
  const std::size_t hosts = quick ? 50 : 1000;
  const std::size_t sessions = quick ? 10 : 200;
  const std::size_t bytes = quick ? (1u << 20) : (32u << 20);
  signal(SIGPIPE, SIG_IGN);

  // The relay as its own process, so its memory and CPU are its own.
  char tmpl[] = "/tmp/pellux-relay-load-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string log = dir + "/relay.log";
  std::vector<std::string> args = {PELLUX_RELAY_BINARY, "--listen", "127.0.0.1:0", "--threads", "2",
                                   "--max-per-address", "100000", "--max-sessions-per-host", "16"};
  std::vector<char*> argv_c;
  for (auto& a : args) argv_c.push_back(a.data());
  argv_c.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv_c.data(), environ) != 0) {
    std::cerr << "cannot start pellux-relay\n";
    return 1;
  }
  std::uint16_t port = 0;
  for (int i = 0; i < 200 && port == 0; ++i) {
    std::this_thread::sleep_for(25ms);
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("listening on ")) port = static_cast<std::uint16_t>(std::stoi(line.substr(13)));
    }
  }
  if (port == 0) {
    std::cerr << "pellux-relay did not start\n";
    kill(pid, SIGKILL);
    return 1;
  }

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
  const Figures before_copy = figures_of(pid);
  const double relayed_s = copy_all(relayed, bytes);
  const Figures after_copy = figures_of(pid);

  // The same bytes over plain loopback connections.
  auto listener = pellux::proto::Listener::bind("127.0.0.1", 0);
  std::vector<std::pair<Socket, Socket>> plain;
  for (std::size_t i = 0; i < sessions; ++i) {
    Socket a = dial(listener->port());
    auto b = listener->accept();
    plain.emplace_back(std::move(a), std::move(b->first));
  }
  const double plain_s = copy_all(plain, bytes);

  const double total_mb = static_cast<double>(sessions * bytes) / 1e6;
  fmt::print("hosts registered: {}, idle relay memory {} KiB → {} KiB: {:.1f} KiB per idle host\n", hosts,
             empty.rss_kib, idle.rss_kib,
             static_cast<double>(idle.rss_kib - empty.rss_kib) / static_cast<double>(hosts));
  fmt::print("relayed sessions: {} × {} MiB: {:.0f} MB/s ({:.2f} s), relay CPU {:.2f} s, memory {} KiB ({:.1f} KiB per session)\n",
             sessions, bytes >> 20, total_mb / relayed_s, relayed_s, after_copy.cpu_s - before_copy.cpu_s,
             after_copy.rss_kib,
             static_cast<double>(after_copy.rss_kib - idle.rss_kib) / static_cast<double>(sessions));
  fmt::print("plain loopback: {} × {} MiB: {:.0f} MB/s ({:.2f} s)\n", sessions, bytes >> 20, total_mb / plain_s, plain_s);
  fmt::print("relayed / plain: {:.2f}\n", plain_s / relayed_s);

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::remove(log.c_str());
  rmdir(dir.c_str());
  return 0;
}
