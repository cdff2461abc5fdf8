// pellux-client: the reference client's command line (commands.h does the work).
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return pellux::client::run_cli(args, std::cout, std::cerr);
  } catch (const std::exception& e) {
    // Nothing in the client throws by design; running out of memory is the one way left.
    std::cerr << "pellux-client: " << e.what() << "\n";
    return pellux::client::kExitFailure;
  }
}
