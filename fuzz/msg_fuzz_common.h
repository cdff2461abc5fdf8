// Shared harness of the message-record fuzz targets: whatever parses must serialise and parse
// back to the same value and the same text; whatever fails must say why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "msg/codec.h"
#include "msg/signal_rules.h"

namespace pellux::proto::fuzz {

template <class T>
int check_record(const std::uint8_t* data, std::size_t size) {
  auto first = parse<T>(ByteView(data, size));
  if (!first) {
    if (first.error().empty()) std::abort();
    return 0;
  }
  if constexpr (std::is_same_v<T, Signal>) (void)is_valid(*first);
  // Parsed numbers are finite and parsed strings valid UTF-8, so the writer loses nothing.
  std::string json = to_json(*first);
  auto again = parse<T>(json);
  if (!again || !(*again == *first)) std::abort();
  if (to_json(*again) != json) std::abort();
  return 0;
}

}  // namespace pellux::proto::fuzz

#define PELLUX_MSG_FUZZ_TARGET(Record)                                                    \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {     \
    return ::pellux::proto::fuzz::check_record<::pellux::proto::Record>(data, size);      \
  }
