/*
 * Checks the text side of router discovery without a network: the search request, the splitting of
 * URLs, the choice of a LOCATION from an answer, and the path taken from a control URL. In
 * discovery these follow one another: a datagram yields a location only if its sender is local and
 * names itself, the URL is then split into host and path, and control URLs in the description add
 * a path but no host. Each test is a table of inputs with expected results, where nullopt means
 * the input is refused.
 */
#include "net/ssdp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pellux::host::net {
namespace {

const IpAddress kRouter = IpAddress::v4(192, 168, 1, 1);

TEST(SsdpSearch, IsTheRequestRoutersAnswer) {
  // Pins the length of the request, so a stray change between the two ends checked below is
  // noticed too.
  EXPECT_EQ(kSsdpSearch.size(), 137u);
  EXPECT_TRUE(kSsdpSearch.starts_with("M-SEARCH * HTTP/1.1\r\n"));
  EXPECT_TRUE(kSsdpSearch.ends_with("InternetGatewayDevice:1\r\n\r\n"));
}

TEST(HttpUrl, HostPartGetsPort80PathGetsSlash) {
  struct Case {
    const char* url;
    std::optional<HttpUrl> expected;
  };
  // The port is looked for after the closing bracket of an IPv6 address, so [fe80::1] gains :80
  // although it contains colons. The scheme must be lower-case http, and an empty host is refused.
  const Case cases[] = {
      {"http://192.168.1.1/desc.xml", HttpUrl{"192.168.1.1:80", "/desc.xml"}},
      {"http://192.168.1.1:5000/rootDesc.xml", HttpUrl{"192.168.1.1:5000", "/rootDesc.xml"}},
      {"http://192.168.1.1:5000", HttpUrl{"192.168.1.1:5000", "/"}},
      {"http://[fe80::1]:49152/d.xml", HttpUrl{"[fe80::1]:49152", "/d.xml"}},
      {"http://[fe80::1]/d.xml", HttpUrl{"[fe80::1]:80", "/d.xml"}},
      {"https://192.168.1.1/desc.xml", std::nullopt},
      {"HTTP://192.168.1.1/", std::nullopt},
      {"http:///desc.xml", std::nullopt},
      {"ftp://192.168.1.1/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_http_url(c.url), c.expected) << c.url;
}

TEST(SsdpLocation, OnlyALocalSenderNamingItselfIsBelieved) {
  struct Case {
    const char* what;
    IpAddress sender;
    std::string datagram;
    std::optional<std::string> expected;
  };
  const std::string ok =
      "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
      "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nLOCATION: "
      "http://192.168.1.1:5000/rootDesc.xml\r\n\r\n";
  const Case cases[] = {
      {"usual answer", kRouter, ok, "http://192.168.1.1:5000/rootDesc.xml"},
      {"mixed-case header, bare line feeds, spaces", kRouter,
       "HTTP/1.1 200 OK\nLocation:   http://192.168.1.1:80/d.xml  \n", "http://192.168.1.1:80/d.xml"},
      {"no port in LOCATION", kRouter, "LOCATION: http://192.168.1.1/desc.xml\r\n",
       "http://192.168.1.1/desc.xml"},
      {"another host in LOCATION", kRouter, "LOCATION: http://192.168.1.7:5000/d.xml\r\n",
       std::nullopt},
      {"a name, not an address", kRouter, "LOCATION: http://router.lan:5000/d.xml\r\n",
       std::nullopt},
      {"from a public address naming itself", IpAddress::v4(203, 0, 113, 9),
       "LOCATION: http://203.0.113.9:5000/d.xml\r\n", std::nullopt},
      {"from an overlay address", IpAddress::v4(100, 64, 0, 1),
       "LOCATION: http://100.64.0.1:5000/d.xml\r\n", std::nullopt},
      {"https", kRouter, "LOCATION: https://192.168.1.1/d.xml\r\n", std::nullopt},
      {"the first believable LOCATION counts", kRouter,
       "LOCATION: http://10.9.9.9/x\r\nLOCATION: http://192.168.1.1:1/a\r\nLOCATION: "
       "http://192.168.1.1:2/b\r\n",
       "http://192.168.1.1:1/a"},
      {"a LOCATION-like header is not LOCATION", kRouter,
       "X-LOCATION: http://192.168.1.1/d.xml\r\nLOCATIONS: http://192.168.1.1/d.xml\r\n",
       std::nullopt},
      {"no LOCATION", kRouter, "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n", std::nullopt},
      {"empty datagram", kRouter, "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ssdp_location(c.sender, c.datagram), c.expected) << c.what;
}

TEST(ControlPath, AbsoluteUrlsGiveOnlyTheirPath) {
  struct Case {
    const char* control_url;
    const char* expected;
  };
  // Dropping the host keeps the SOAP calls on the router that sent the description. A relative
  // path gains its leading slash, and "httpd/ctl" shows that starting with http does not make a
  // URL absolute.
  const Case cases[] = {
      {"/ctl/IPConn", "/ctl/IPConn"},
      {"http://10.0.0.99:8080/elsewhere/ctl", "/elsewhere/ctl"},
      {"http://192.168.1.1:5000", "/"},
      {"  /ctl/IPConn\n", "/ctl/IPConn"},
      {"upnp/control/WANIPConn1", "/upnp/control/WANIPConn1"},
      {"httpd/ctl", "/httpd/ctl"},
  };
  for (const Case& c : cases) EXPECT_EQ(control_path(c.control_url), c.expected) << c.control_url;
}

}  // namespace
}  // namespace pellux::host::net
