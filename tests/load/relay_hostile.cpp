// pellux-relay-hostile: one pellux-relay process under hostile input on loopback, while a
// relayed session (the witness) copies counted bytes back and forth all the time:
//
//   - 10,000 connection attempts from one address, all held open at once: the relay admits
//     its per-address limit and answers every other one with `busy`;
//   - slow writers sending a client line at one byte a second: `timeout` at the first-line
//     guard (10 s);
//   - megabyte lines from clients and from a registered host's control connection:
//     `line_too_long`;
//   - data connections for sessions nobody announced: `unknown_session`;
//   - clients naming a host ID that nobody registered: `host_offline`.
//
// Each client group comes from its own loopback address (127.0.0.N), so that the per-address limit
// of one does not decide the others' fate. Passes when every hostile connection got exactly
// its refusal and the end, the witness's bytes all came back in order and it moved while the
// flood was on, and a new session still pairs afterwards. Prints the relay's memory and
// connection count under the flood. Runs in about 12 s (the first-line guard); every read has
// a guard time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <mutex>

#include "relay_load_peers.h"

namespace {

using namespace pellux::load;
using namespace std::chrono_literals;
using pellux::proto::Socket;

constexpr std::size_t kFlood = 10'000;
constexpr std::size_t kPerAddress = 256;

int failures = 0;

void fail(const std::string& what) {
  std::cerr << "FAILED: " << what << "\n";
  ++failures;
}

// A connection to the relay on 127.0.0.1 from the loopback address `source`.
Socket dial_from(const char* source, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Socket();
  Socket s(fd);
  const int on = 1;
  // The port is chosen at connect time, per destination: 10,000 connections from one
  // address need no 10,000 ports of their own.
  (void)setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    return Socket();
  }
  (void)s.set_recv_timeout(kGuard);
  return s;
}

std::string error_of(const std::string& line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("error") || !j["error"].is_string()) return "<" + line + ">";
  return j["error"].get<std::string>();
}

// The refusal on `s` and then the end of the stream: the code, or what came instead.
std::string refusal_of(Socket& s) {
  const std::string code = error_of(line_of(s));
  std::uint8_t byte = 0;
  auto n = s.recv_some(std::span<std::uint8_t>(&byte, 1));
  if (n && *n != 0) return code + " and more";
  return code;
}

std::map<std::string, std::size_t> tally(std::vector<Socket>& sockets) {
  std::map<std::string, std::size_t> codes;
  for (Socket& s : sockets) ++codes[refusal_of(s)];
  return codes;
}

std::string text_of(const std::map<std::string, std::size_t>& codes) {
  std::string out;
  for (const auto& [code, n] : codes) out += fmt::format("{}{} × {}", out.empty() ? "" : ", ", n, code);
  return out;
}

void expect_only(const std::string& group, const std::map<std::string, std::size_t>& codes, const std::string& code,
                 std::size_t count) {
  fmt::print("{}: {}\n", group, text_of(codes));
  if (codes.size() != 1 || !codes.contains(code) || codes.at(code) != count) {
    fail(fmt::format("{}: expected {} × {}", group, count, code));
  }
}

std::string status_of(std::uint16_t port) {
  Socket s = dial_from("127.0.0.2", port);
  put(s, "{\"role\":\"status\"}\n");
  return line_of(s);
}

// The next byte of the witness's stream: differs from its neighbours, so that a lost,
// doubled or reordered chunk shows.
std::uint8_t counted(std::uint64_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 13); }

struct Witness {
  Socket client;
  Socket data;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> echoed{0};
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;

  void start() {
    threads.emplace_back([this] {
      std::vector<std::uint8_t> chunk(16 * 1024);
      while (!stop) {
        const std::uint64_t at = sent;
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = counted(at + i);
        if (!client.send_all(chunk)) return;
        sent += chunk.size();
        std::this_thread::sleep_for(2ms);
      }
      ::shutdown(static_cast<int>(client.native()), SHUT_WR);
    });
    threads.emplace_back([this] {  // the host's side: everything back
      std::vector<std::uint8_t> buffer(64 * 1024);
      for (;;) {
        auto n = data.recv_some(buffer);
        if (!n || *n == 0) break;
        if (!data.send_all(std::span<const std::uint8_t>(buffer.data(), *n))) break;
      }
      ::shutdown(static_cast<int>(data.native()), SHUT_WR);
    });
    threads.emplace_back([this] {
      std::vector<std::uint8_t> buffer(64 * 1024);
      for (;;) {
        auto n = client.recv_some(buffer);
        if (!n || *n == 0) break;
        for (std::size_t i = 0; i < *n; ++i) {
          if (buffer[i] != counted(echoed + i)) wrong = true;
        }
        echoed += *n;
      }
    });
  }
  void finish() {
    stop = true;
    for (auto& t : threads) t.join();
  }
};

Socket pair_client(std::uint16_t port, Host& host, Socket& data_out) {
  Socket client = dial(port);
  put(client, R"({"host":")" + host.id + R"(","role":"client","v":1})" "\n");
  const auto incoming = nlohmann::json::parse(line_of(host.control), nullptr, false);
  if (!incoming.is_object() || !incoming.contains("session")) {
    fail("the witness host was not told of its client");
    return client;
  }
  data_out = dial(port);
  put(data_out, R"({"role":"host-data","session":")" + incoming["session"].get<std::string>() + "\"}\n");
  if (line_of(data_out) != R"({"ok":true})" || line_of(client) != R"({"ok":true})") fail("a session did not pair");
  return client;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  // The flood holds its connections open at once: the whole descriptor allowance.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  const std::size_t flood = std::min<std::size_t>(kFlood, files.rlim_cur > 2000 ? files.rlim_cur - 1000 : 1000);

  char tmpl[] = "/tmp/pellux-relay-hostile-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string log = dir + "/relay.log";
  const Child relay = spawn_listening({PELLUX_RELAY_BINARY, "--listen", "127.0.0.1:0", "--max-per-address",
                                       std::to_string(kPerAddress), "--max-connections", "100000"},
                                      log);
  const std::uint16_t port = relay.port;

  Host host = register_host(port);
  Socket data;
  Witness witness;
  witness.client = pair_client(port, host, data);
  witness.data = std::move(data);
  witness.start();
  const Figures before = figures_of(relay.pid);

  // The slow writers first, so that their first-line guard runs while everything else goes on.
  std::vector<Socket> slow;
  for (int i = 0; i < 16; ++i) slow.push_back(dial_from("127.0.0.4", port));
  std::thread slow_writer([&] {
    const std::string line = R"({"host":"1234 5678 9012","role":"client","v":1})";
    // Half a second off the guard's whole seconds: a byte never crosses the refusal.
    std::this_thread::sleep_for(500ms);
    std::vector<bool> refused(slow.size(), false);
    for (std::size_t at = 0; at < 14 && at < line.size(); ++at) {
      for (std::size_t i = 0; i < slow.size(); ++i) {
        pollfd p{static_cast<int>(slow[i].native()), POLLIN, 0};
        if (refused[i] || ::poll(&p, 1, 0) > 0) {
          refused[i] = true;
          continue;
        }
        (void)slow[i].send_all(pellux::proto::to_bytes(line.substr(at, 1)));
      }
      std::this_thread::sleep_for(1s);
    }
  });

  // Megabyte lines from clients and from a registered host.
  Host loud = register_host(port);
  std::vector<Socket> megabyte;
  const std::string mib(1 << 20, 'x');
  for (int i = 0; i < 8; ++i) {
    megabyte.push_back(dial_from("127.0.0.5", port));
    put(megabyte.back(), mib);
  }
  put(loud.control, mib);
  std::vector<Socket> loud_control;
  loud_control.push_back(std::move(loud.control));

  // Sessions nobody announced, and host IDs nobody registered.
  std::vector<Socket> unknown, offline;
  for (int i = 0; i < 100; ++i) {
    unknown.push_back(dial_from("127.0.0.7", port));
    put(unknown.back(), fmt::format(R"({{"role":"host-data","session":"{:032x}"}})" "\n", i + 1));
    offline.push_back(dial_from("127.0.0.8", port));
    put(offline.back(), fmt::format(R"({{"host":"{:04} {:04} {:04}","role":"client","v":1}})" "\n", i, i, i));
  }

  // The flood, all held open at once.
  const std::uint64_t witness_before_flood = witness.echoed;
  std::vector<Socket> flooding;
  flooding.reserve(flood);
  std::size_t not_connected = 0;
  for (std::size_t i = 0; i < flood; ++i) {
    Socket s = dial_from("127.0.0.3", port);
    if (s.valid()) {
      flooding.push_back(std::move(s));
    } else {
      ++not_connected;
    }
  }
  std::this_thread::sleep_for(500ms);
  const Figures flooded = figures_of(relay.pid);
  const std::string status = status_of(port);
  const std::uint64_t witness_after_flood = witness.echoed;
  fmt::print("flood: {} connection attempts from one address ({} not connected), relay memory {} KiB → {} KiB, "
             "status {}\n",
             flood, not_connected, before.rss_kib, flooded.rss_kib, status);
  if (witness_after_flood == witness_before_flood) fail("the witness session stood still during the flood");

  // Every group's refusals; the admitted part of the flood meets the first-line guard too.
  expect_only("megabyte client lines", tally(megabyte), "line_too_long", megabyte.size());
  expect_only("a host's megabyte control line", tally(loud_control), "line_too_long", 1);
  expect_only("sessions nobody announced", tally(unknown), "unknown_session", unknown.size());
  expect_only("host IDs nobody registered", tally(offline), "host_offline", offline.size());
  slow_writer.join();
  expect_only("slow writers", tally(slow), "timeout", slow.size());
  const auto flood_codes = tally(flooding);
  fmt::print("flood: {}\n", text_of(flood_codes));
  const std::size_t busy = flood_codes.contains("busy") ? flood_codes.at("busy") : 0;
  const std::size_t timed_out = flood_codes.contains("timeout") ? flood_codes.at("timeout") : 0;
  if (busy + timed_out != flooding.size() || timed_out > kPerAddress) {
    fail(fmt::format("flood: expected at most {} × timeout and the rest busy", kPerAddress));
  }
  flooding.clear();

  // The witness: everything back, in order; a new session still pairs.
  std::this_thread::sleep_for(200ms);
  witness.finish();
  fmt::print("witness: {} bytes sent, {} echoed\n", witness.sent.load(), witness.echoed.load());
  if (witness.wrong) fail("the witness's bytes came back changed");
  if (witness.echoed != witness.sent) fail("the witness lost bytes");
  Socket after_data;
  Socket after = pair_client(port, host, after_data);
  put(after, "still here\n");
  if (line_of(after_data) != "still here") fail("a session after the hostile input did not carry bytes");
  const Figures end = figures_of(relay.pid);
  fmt::print("relay memory at the end {} KiB, CPU {:.2f} s\n", end.rss_kib, end.cpu_s);

  stop(relay);
  std::remove(log.c_str());
  rmdir(dir.c_str());
  if (failures > 0) {
    std::cerr << failures << " checks failed\n";
    return 1;
  }
  std::cout << "every hostile connection was refused; the witness session was not disturbed\n";
  return 0;
}
