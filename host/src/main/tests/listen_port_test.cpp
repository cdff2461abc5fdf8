#include "main/listen_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pellux::host::startup {
namespace {

struct PortCase {
  std::optional<std::string> value;
  std::uint16_t expected;
};

TEST(ListeningPort, FromVelocanePort) {
  const PortCase cases[] = {
      {std::nullopt, 47800},
      {"", 47800},
      {"47801", 47801},
      {"+47801", 47801},
      {"0", 0},
      {"+0", 0},
      {"65535", 65535},
      {"00080", 80},
      {"65536", 47800},
      {"99999", 47800},
      {"4294967297", 47800},  // wraps to 1 in 32 bits
      {"000000000000000000065535", 65535},
      {"+", 47800},
      {"++80", 47800},
      {"-80", 47800},
      {"-0", 47800},
      {"abc", 47800},
      {"80a", 47800},
      {" 80", 47800},
      {"80 ", 47800},
      {"8 0", 47800},
      {"0x50", 47800},
      {"1e3", 47800},
      {"\xd9\xa1\xd9\xa2", 47800},  // Arabic-Indic digits are not decimal digits here
  };
  for (const auto& c : cases) {
    const auto view = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
    EXPECT_EQ(listening_port(view), c.expected) << "VELOCANE_PORT=" << c.value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace pellux::host::startup
