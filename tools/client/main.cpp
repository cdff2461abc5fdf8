// pellux-client: the reference client's command line (commands.h does the work).
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The version is the build's (the project version in the top CMakeLists.txt).
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
      std::cout << "pellux-client " PELLUX_VERSION "\n";
      return 0;
    }
    return pellux::client::run_cli(args, std::cout, std::cerr);
  } catch (const std::exception& e) {
    // Nothing in the client throws by design; running out of memory is the one way left.
    std::cerr << "pellux-client: " << e.what() << "\n";
    return pellux::client::kExitFailure;
  }
}
