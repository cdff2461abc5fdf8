// Fuzzes the host's reading of a direct peer's output line (host/src/helpers/direct_rules.h):
// whatever the line holds, what would reach the client is a valid answer or candidate of
// the helper's own session.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "helpers/direct_rules.h"
#include "msg/signal_rules.h"

namespace {
constexpr std::string_view kSession = "123e4567-e89b-12d3-a456-426614174000";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace pellux::host::helpers;
  if (auto signal = helper_line_to_client(text, kSession)) {
    if (!pellux::proto::is_valid(*signal) || !same_session(signal->session, kSession)) std::abort();
    if (signal->kind != "answer" && signal->kind != "candidate") std::abort();
  }
  return 0;
}
