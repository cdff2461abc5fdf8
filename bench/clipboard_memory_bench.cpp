// Peak memory of the real pellux-host while paired devices set large clipboard contents: six
// sessions that each send one 8000 x 8000 PNG at the same moment, and one session that sends
// 60 MB of text. Each scenario runs in a fresh host on a private Xvfb; the figure is the
// host's VmHWM (peak resident set) from /proc, minus what it held once started.
//
//   bench_clipboard_memory HOST_BINARY...
//
// Several host binaries (the one before a change and the one after) are measured one after
// the other in the same run, so their figures compare side by side. Needs Xvfb on PATH.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/encoding.h"
#include "connection.h"
#include "imageconv/png.h"
#include "key_store.h"
#include "msg/codec.h"
#include "platform.h"

namespace {

namespace fs = std::filesystem;
using namespace pellux;
using namespace std::chrono_literals;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const fs::path& output, int fd3 = -1) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (fd3 >= 0) ::dup2(fd3, 3);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

long status_kib(pid_t pid, std::string_view field) {
  const std::string text = read_all(fmt::format("/proc/{}/status", pid));
  const auto at = text.find(std::string(field) + ":");
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + field.size() + 1, nullptr, 10);
}

// An 8000 x 8000 RGBA picture with some structure, so the PNG is small (as a screenshot
// of a plain document is) but the decoded image is 256 MB.
proto::Bytes big_png() {
  host::imageconv::RgbaImage image;
  image.width = 8000;
  image.height = 8000;
  image.pixels.resize(std::size_t{8000} * 8000 * 4);
  for (std::size_t y = 0; y < 8000; ++y) {
    for (std::size_t x = 0; x < 8000; ++x) {
      std::uint8_t* p = &image.pixels[(y * 8000 + x) * 4];
      p[0] = static_cast<std::uint8_t>(y / 32);
      p[1] = static_cast<std::uint8_t>(x / 32);
      p[2] = 0x80;
      p[3] = 0xff;
    }
  }
  auto png = host::imageconv::encode_png(image);
  if (!png) {
    std::fprintf(stderr, "encode: %s\n", png.error().c_str());
    std::exit(1);
  }
  return std::move(*png);
}

struct Scenario {
  const char* name;
  int sessions;
  proto::MessageKind kind;
  proto::Bytes payload;
};

// One fresh host on its own Xvfb; returns the peak growth in KiB.
std::optional<long> run(const std::string& host_binary, const Scenario& s) {
  auto made = client::TempDir::create("clipboard-memory");
  if (!made) return std::nullopt;
  const fs::path dir = made->path();
  for (const char* sub : {"appdata/Pellux Remote", "home", "run", "client"}) fs::create_directories(dir / sub);
  fs::permissions(dir / "run", fs::perms::owner_all);

  int display_pipe[2];
  if (::pipe(display_pipe) != 0) return std::nullopt;
  const pid_t xvfb = spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x720x24", "-nolisten", "tcp"},
                           {}, dir / "xvfb.out", display_pipe[1]);
  ::close(display_pipe[1]);
  std::string number;
  char c = 0;
  while (::read(display_pipe[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(display_pipe[0]);

  auto key = client::load_or_create_device_key(dir / "client");
  if (!key) return std::nullopt;
  std::ofstream(dir / "appdata/Pellux Remote/settings.json") << fmt::format(
      R"({{"relay_address": "off", "trusted": [{{"public_key": "{}", "name": "bench", "expires_at": null}}]}})",
      proto::hex_lower(key->key.public_key()));
  const std::string no_bus = "unix:path=" + (dir / "no-bus").string();
  const pid_t host = spawn({host_binary},
                           {"APPDATA=" + (dir / "appdata").string(), "HOME=" + (dir / "home").string(),
                            "XDG_RUNTIME_DIR=" + (dir / "run").string(), "DISPLAY=:" + number,
                            "DBUS_SESSION_BUS_ADDRESS=" + no_bus, "DBUS_SYSTEM_BUS_ADDRESS=" + no_bus,
                            "PELLUX_LANG=en", "VELOCANE_PORT=0", "COMPUTERNAME=bench",
                            "PATH=/usr/bin:/bin"},
                           dir / "host.out");
  std::optional<long> grown;
  std::uint16_t port = 0;
  for (int i = 0; i < 2000 && port == 0; ++i) {
    const std::string log = read_all(dir / "appdata/Pellux Remote/host.log");
    if (const auto at = log.find("] listening on port "); at != std::string::npos) {
      port = static_cast<std::uint16_t>(std::stoi(log.substr(at + 20)));
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  if (port != 0) {
    std::this_thread::sleep_for(500ms);  // start-up settles
    const long at_start = status_kib(host, "VmHWM");
    std::vector<std::thread> threads;
    for (int i = 0; i < s.sessions; ++i) {
      threads.emplace_back([&] {
        auto connection = client::connect(client::Endpoint{"127.0.0.1", port}, key->key,
                                          client::Timeouts{5s, 120s});
        if (!connection) return;
        auto hello = (*connection)->hello(
            proto::ClientHello{.device_name = "bench", .model = "bench", .protocol_version = 2});
        if (!hello || !hello->authorized) return;
        (*connection)->send(s.kind, s.payload);
        (void)(*connection)->flush();  // back once the host has handled the clipboard frame
      });
    }
    for (auto& t : threads) t.join();
    grown = status_kib(host, "VmHWM") - at_start;
  }
  stop(host);
  stop(xvfb);
  return grown;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s HOST_BINARY...\n", argv[0]);
    return 2;
  }
  const proto::Bytes png = big_png();
  std::string text(60'000'000, 'x');
  for (std::size_t i = 80; i < text.size(); i += 81) text[i] = '\n';
  const std::vector<Scenario> scenarios = {
      {"six sessions, one 8000x8000 PNG each", 6, proto::MessageKind::ClipboardImage, png},
      {"one session, 60 MB of text", 1, proto::MessageKind::ClipboardText,
       proto::to_bytes(proto::to_json(proto::ClipboardMessage{text}))},
  };
  std::printf("PNG: %zu bytes\n", png.size());
  for (const Scenario& s : scenarios) {
    for (int i = 1; i < argc; ++i) {
      const auto grown = run(argv[i], s);
      std::printf("%-40s %-40s peak growth %s\n", s.name, fs::path(argv[i]).filename().c_str(),
                  grown ? fmt::format("{} MiB", *grown / 1024).c_str() : "failed");
      std::fflush(stdout);
    }
  }
  return 0;
}
