// What the control tests need beside the host and the X display: a private session bus on
// which the accessibility bus starts by activation, the GTK test window on it, the reference
// client run as the paired device, and PNG files read and made by ffmpeg, which knows
// nothing of this system.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "desktop_process_fixture.h"
#include "desktop_x11_fixture.h"

namespace pellux::e2e {

inline constexpr std::string_view kNoAtspi =
    "dbus-daemon or at-spi-bus-launcher is not installed (Debian packages dbus, at-spi2-core); "
    "the UI-tree test needs a private session bus with the accessibility bus";

// dbus-daemon --session on a socket in `folder`, in a process group of its own: the
// accessibility bus launcher, its bus and the registry that activation starts end with it.
class PrivateSessionBus {
 public:
  static std::expected<PrivateSessionBus, std::string> start(const std::filesystem::path& folder,
                                                             const std::string& display);
  PrivateSessionBus(PrivateSessionBus&& other) noexcept
      : address_(std::move(other.address_)), process_(std::move(other.process_)) {}
  PrivateSessionBus& operator=(PrivateSessionBus&&) = delete;
  ~PrivateSessionBus();
  const std::string& address() const { return address_; }

 private:
  PrivateSessionBus(std::string address, BackgroundProcess process)
      : address_(std::move(address)), process_(std::move(process)) {}
  std::string address_;
  BackgroundProcess process_;
};

// The environment of a GTK program on `display` and `bus`, its home in `folder`.
std::vector<std::string> gtk_environment(const std::filesystem::path& folder,
                                         const std::string& display, const std::string& bus);

// `pellux-client ARGS… --config DIR` as the paired device of the host started in
// `host_folder` (desktop_host_fixture.h keeps the client's folder there).
ChildResult run_paired_client(const std::filesystem::path& host_folder,
                              std::vector<std::string> args,
                              std::chrono::seconds limit = std::chrono::seconds(30));

// `pellux-client input HOST - --config DIR` fed line by line through its standard input,
// as a phone sends input: one connection for as long as the object lives, so the host's
// session (and its injector) stays while the test looks at what each line did. Output and
// errors go to `log`. Destroying it closes standard input, which ends the command after a
// last ping round trip, and waits for it (SIGKILL after 10 s).
class InteractiveInput {
 public:
  static std::expected<InteractiveInput, std::string> start(
      const std::filesystem::path& host_folder, const std::string& endpoint,
      const std::filesystem::path& log);
  InteractiveInput(InteractiveInput&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), stdin_(std::exchange(other.stdin_, -1)) {}
  InteractiveInput& operator=(InteractiveInput&&) = delete;
  ~InteractiveInput() { (void)finish(); }

  // Sends one line (a line end is added); false when the command has gone.
  bool send(std::string_view line);
  // Closes standard input and waits; the exit code, or -1 when it did not exit normally.
  int finish();

 private:
  InteractiveInput(pid_t pid, int stdin_fd) : pid_(pid), stdin_(stdin_fd) {}
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// The width and height of a PNG file's header; an error when it is no PNG.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> png_size(
    const std::string& png);
// The PNG decoded by ffmpeg into BGRA rows; alpha set to 0 (as Picture keeps it) unless
// `keep_alpha`.
std::expected<Picture, std::string> decode_png(const std::filesystem::path& png,
                                               bool keep_alpha = false);
// A width x height PNG of ffmpeg's test source picture, written to `file`.
std::expected<std::string, std::string> make_png(const std::filesystem::path& file,
                                                 std::uint16_t width, std::uint16_t height);

}  // namespace pellux::e2e
