// What the relay's load programs share: the relay as a child process, loopback peers, and a
// registered test host. Every read has a guard time.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Runs a server as a child process, learns its port from its log, talks newline-terminated JSON to
// it over loopback and samples its memory and CPU from /proc. Callers use spawn_listening first,
// pass its port to dial or register_host, and call stop last. A failed start, connection or
// registration ends the whole program, while put drops send errors, which then show up as a
// missing answer in line_of.
extern char** environ;

namespace pellux::load {

using namespace std::chrono_literals;
using pellux::proto::Socket;
namespace crypto = pellux::proto::crypto;

// Must stay in whole seconds: relay_load.cpp turns count() * 1000 into poll's milliseconds.
constexpr auto kGuard = 30s;

struct Figures {
  long rss_kib = 0;
  double cpu_s = 0;
};

// The process must not have been reaped yet. CPU time is the total since its start, so a phase's
// cost is the difference of two calls.
inline Figures figures_of(pid_t pid) {
  Figures f;
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) f.rss_kib = std::stol(line.substr(6));
  }
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  // The process name stands in parentheses and may itself contain spaces or ')', so fields are
  // counted after the last ')'. Index 0 is then the state, and 11 and 12 are user and system time
  // in clock ticks: 250 + 50 at 100 ticks a second is 3 s.
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string w; rest >> w;) fields.push_back(w);
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  if (fields.size() > 13) f.cpu_s = (std::stod(fields[11]) + std::stod(fields[12])) / tick;
  return f;
}

inline Socket dial(std::uint16_t port) {
  auto s = pellux::proto::tcp_connect("127.0.0.1", port, 5s);
  if (!s) {
    std::cerr << "connect: " << s.error().text() << "\n";
    std::exit(1);
  }
  (void)s->set_recv_timeout(kGuard);
  return std::move(*s);
}

// Reads single bytes so that nothing after the newline is consumed; session data may follow on the
// same socket. The end of the stream or a failed read returns what came so far, possibly an empty
// line.
inline std::string line_of(Socket& s) {
  std::string line;
  for (;;) {
    std::uint8_t b = 0;
    auto n = s.recv_some(std::span<std::uint8_t>(&b, 1));
    if (!n || *n == 0) return line;
    if (b == '\n') return line;
    line.push_back(static_cast<char>(b));
  }
}

inline void put(Socket& s, const std::string& text) { (void)s.send_all(pellux::proto::to_bytes(text)); }

struct Host {
  std::string id;
  Socket control;
};

// The ID is derived from a fresh key, and the relay's nonce is signed with that key to prove
// ownership. Keep the returned control socket open: clients' sessions are announced on it.
inline Host register_host(std::uint16_t port) {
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

struct Child {
  pid_t pid = 0;
  std::uint16_t port = 0;
};

// Starts `args` with standard output and error in `log`; its port from "listening on PORT".
inline Child spawn_listening(std::vector<std::string> args, const std::string& log) {
  std::vector<char*> argv_c;
  for (auto& a : args) argv_c.push_back(a.data());
  argv_c.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Actions run in order, so standard error joins the log that was just opened and shares its file
  // offset.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  Child child;
  const int spawned = posix_spawn(&child.pid, args[0].c_str(), &actions, nullptr, argv_c.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::cerr << "cannot start " << args[0] << "\n";
    std::exit(1);
  }
  // Rereads the log up to 200 times at 25 ms, about 5 s in all.
  for (int i = 0; i < 200 && child.port == 0; ++i) {
    std::this_thread::sleep_for(25ms);
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("listening on ")) child.port = static_cast<std::uint16_t>(std::stoi(line.substr(13)));
    }
  }
  if (child.port == 0) {
    std::cerr << args[0] << " did not start\n";
    kill(child.pid, SIGKILL);
    std::exit(1);
  }
  return child;
}

// Waits without a time limit until the child has ended, which also reaps it.
inline void stop(const Child& child) {
  kill(child.pid, SIGTERM);
  int status = 0;
  waitpid(child.pid, &status, 0);
}

}  // namespace pellux::load
