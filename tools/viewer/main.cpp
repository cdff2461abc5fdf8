// pellux-viewer: the remote desktop of a Pellux Remote host in a window.
#include <cstdio>
#include <iostream>
#include <string_view>
#include <vector>

#include "command_support.h"
#include "key_store.h"
#include "net_session.h"
#include "options.h"
#include "platform.h"
#include "viewer_window.h"

int main(int argc, char** argv) {
  using namespace pellux;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // Recognised only as the sole argument; next to others it goes to parse_viewer_args.
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
    std::cout << "pellux-viewer " PELLUX_VERSION "\n";
    return 0;
  }
  auto options = viewer::parse_viewer_args(args);
  if (!options) {
    std::cerr << "pellux-viewer: " << options.error() << "\n" << viewer::viewer_usage();
    // Exit code 2 means wrong arguments, while 1 below means that the configuration directory or
    // the device key failed.
    return 2;
  }
  if (options->help) {
    std::cout << viewer::viewer_usage();
    return 0;
  }
  // The device key is the one pellux-client uses, so a device paired by either is paired.
  std::filesystem::path config;
  if (options->config_dir) {
    config = *options->config_dir;
  } else {
    auto dir = client::default_config_dir(client::process_env);
    if (!dir) {
      std::cerr << "pellux-viewer: " << dir.error() << "\n";
      return 1;
    }
    config = *dir;
  }
  auto key = client::load_or_create_device_key(config);
  if (!key) {
    std::cerr << "pellux-viewer: " << key.error() << "\n";
    return 1;
  }
  // The name from the options wins over the machine's name; the literal below covers an empty
  // result of either.
  std::string name = options->name.value_or(client::host_name());
  if (name.empty()) name = "pellux-viewer";
  // The key is moved into the session, so key must not be used after this line.
  viewer::NetSession session(*options, std::move(*key), name);
  const int status = viewer::run_window(*options, session);
  // Joins the network thread, so its parting messages to the host are handled before the process
  // ends.
  session.stop();
  return status;
}
