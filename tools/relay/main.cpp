// pellux-relay: a relay server for Pellux Remote hosts and their clients (docs/relay.md).
//
//   pellux-relay [--listen ADDR:PORT] [--advertise HOST:PORT] [--redis URL] [--threads N]
//                [--ping SECONDS] [--max-connections N] [--max-per-address N]
//                [--max-sessions-per-host N] [--status SECONDS]
//
// Prints "listening on PORT" on standard output once it accepts connections; logs go to
// standard error. Ends on SIGINT or SIGTERM.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "relay_options.h"
#include "relay_server.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_signal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  using namespace pellux::relay;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = parse_relay_options(args);
  if (!options) {
    std::cerr << "pellux-relay: " << options.error() << "\n" << relay_usage();
    return 2;
  }
  if (options->help) {
    std::cout << relay_usage();
    return 0;
  }
  std::unique_ptr<Registry> registry;
  if (options->redis) {
    registry = std::make_unique<RedisRegistry>(*options->redis, options->registry_ttl);
  } else {
    registry = std::make_unique<MemoryRegistry>();
  }
  // Every relayed session holds two sockets and, on Linux, two pipes: take the whole
  // descriptor allowance the system grants (the soft limit is often 1024).
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &files);
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  auto server = RelayServer::start(options->config, std::move(registry));
  if (!server) {
    std::cerr << "pellux-relay: " << server.error() << "\n";
    return 1;
  }
  std::cerr << fmt::format("pellux-relay on port {}, advertised as {}, registry {}\n", (*server)->port(),
                           (*server)->advertise(), (*server)->status().registry);
  std::cout << "listening on " << (*server)->port() << std::endl;
  while (g_stop == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  (*server)->stop();
  return 0;
}
