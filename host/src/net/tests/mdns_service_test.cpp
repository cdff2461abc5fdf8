#include "net/mdns_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellux::host::net {
namespace {

TEST(MdnsHostLabel, KeepsLettersAndDigitsOfAnyScriptAndHyphens) {
  struct Case {
    const char* computer_name;
    const char* expected;
  };
  const Case cases[] = {
      {"Büro PC_2", "BüroPC2"},
      {"DESKTOP-7QK2", "DESKTOP-7QK2"},
      {"my.laptop (home)", "mylaptophome"},
      {"Ноутбук Маши", "НоутбукМаши"},
      {"田中のパソコン", "田中のパソコン"},
      {"قاعة ١٢", "قاعة١٢"},
      {"Ana’s Mac — 2", "AnasMac2"},    // typographic apostrophe and em dash go
      {"Café№5 🚀", "Café5"},            // numero sign and emoji go
      {"Ｆｕｌｌ！", "Ｆｕｌｌ"},        // full-width letters stay, full-width "!" goes
      {"a\xC3" "b\xFF" "c", "abc"},      // invalid UTF-8 bytes are dropped, not kept
      {"...___!!!", "PC"},
      {"", "PC"},
      {"--", "--"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize_host_label(c.computer_name), c.expected) << c.computer_name;
  }
}

TEST(MdnsService, InstanceKeepsTheNameHostNameIsSanitizedTxtInOrder) {
  const std::vector<std::string> reachable{"192.168.1.20:47800", "[2001:db8::5]:47800"};
  const MdnsService s = mdns_service("Büro PC_2", "1234 5678 9012", 47800, reachable);
  EXPECT_EQ(s.instance_label, "Büro PC_2");
  EXPECT_EQ(s.instance_name, "Büro PC_2._velocane._tcp.local");
  EXPECT_EQ(s.host_name, "BüroPC2.local");
  EXPECT_EQ(s.port, 47800);
  using Txt = std::vector<std::pair<std::string, std::string>>;
  // No overlay address: ts is present, with an empty value.
  EXPECT_EQ(s.txt, (Txt{{"id", "1234 5678 9012"}, {"v", "2"}, {"ts", ""}}));
}

TEST(MdnsService, TsIsTheFirstEntryBeginningWith100) {
  struct Case {
    std::vector<std::string> reachable;
    const char* expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{"100.101.1.2:47800", "192.168.1.20:47800"}, "100.101.1.2:47800"},
      {{"100.101.1.2:47800", "100.64.0.9:47800"}, "100.101.1.2:47800"},
      {{"10.0.0.5:47800", "100.72.3.4:47800"}, "100.72.3.4:47800"},
      // A mapped endpoint of 100.x (listed last) counts as well: the text alone decides.
      {{"192.168.1.20:47800", "100.200.0.1:47800"}, "100.200.0.1:47800"},
      {{"[100::1]:47800", "1000.0.0.1:1"}, ""},
  };
  for (const Case& c : cases) {
    const MdnsService s = mdns_service("pc", "id", 1, c.reachable);
    EXPECT_EQ(s.txt.at(2).second, c.expected);
  }
}

}  // namespace
}  // namespace pellux::host::net
