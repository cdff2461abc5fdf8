// pellux-client: the reference client's command line (commands.h does the work).
#include <iostream>
#include <string_view>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return pellux::client::run_cli(args, std::cout, std::cerr);
}
