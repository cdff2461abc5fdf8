// The DNS service registration on Windows, run under Wine in CI. Wine's dnsapi has no
// DnsServiceRegister: a static import of it would abort the process at the call, so this
// checks that the host resolves it at run time and, where it is missing, says so and goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/mdns.h"

namespace pellux::host::os {
namespace {

TEST(MdnsWin, RegistersOrSaysTheServiceIsMissingWithoutAborting) {
  std::vector<std::string> lines;
  MdnsServiceRecord record{"Büro PC_2", "Büro PC_2._velocane._tcp.local", "BüroPC2.local",
                           "_velocane._tcp", 47800, {{"id", "1234 5678 9012"}, {"v", "2"}, {"ts", ""}}};
  auto kept = advertise_service(record, [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(kept, nullptr);  // the system keeps the registration, not the host
  ASSERT_FALSE(lines.empty());
  const std::string& first = lines.front();
  EXPECT_TRUE(first == "mDNS: DnsServiceRegister is not available" ||
              first == "mDNS: could not build service instance" ||
              first.starts_with("mDNS register requested ("))
      << first;
}

}  // namespace
}  // namespace pellux::host::os
