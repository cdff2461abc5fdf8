/*
 * Checks the functions that build and read the client's HTTP, SOAP and description texts, on fixed
 * strings and without a socket. An answer passes through them in steps: the status is checked, the
 * body is taken out of the response and unchunked, and a service or a single value is then read
 * from the XML. Broken or hostile input must give an empty result or whatever came before the
 * damage. The last test decides which external addresses count as public.
 */
#include "net/upnp_messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pellux::host::net {
namespace {

// The serviceId and eventSubURL around the control URL are there to be skipped; a reader that took
// the wrong element would return /evt.
std::string service(const std::string& type, const std::string& control) {
  return "<service><serviceType>" + type + "</serviceType><serviceId>urn:upnp-org:serviceId:x</serviceId>"
         "<controlURL>" + control + "</controlURL><eventSubURL>/evt</eventSubURL></service>";
}

std::string description(const std::string& services) {
  return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
         "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
         "<serviceList>" + services + "</serviceList><deviceList><device><serviceList>"
         "</serviceList></device></deviceList></device></root>";
}

const std::string kIp1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
const std::string kIp2 = "urn:schemas-upnp-org:service:WANIPConnection:2";
const std::string kPpp = "urn:schemas-upnp-org:service:WANPPPConnection:1";
const std::string kL3 = "urn:schemas-upnp-org:service:Layer3Forwarding:1";

// The order of preference is WANIPConnection:2, WANIPConnection:1, WANPPPConnection:1. A service
// without a control URL is out of the running, so a lower type with one beats it.
TEST(WanService, PreferredTypeWinsWhateverItsPlaceInTheDescription) {
  struct Case {
    const char* what;
    std::string document;
    std::optional<WanService> expected;
  };
  const Case cases[] = {
      {"IP:1 only", description(service(kL3, "/l3") + service(kIp1, "/ctl/IPConn")),
       WanService{kIp1, "/ctl/IPConn"}},
      {"IP:2 before IP:1 even when listed later",
       description(service(kIp1, "/one") + service(kIp2, "/two")), WanService{kIp2, "/two"}},
      {"PPP only", description(service(kPpp, "/ppp")), WanService{kPpp, "/ppp"}},
      {"IP:1 before PPP", description(service(kPpp, "/ppp") + service(kIp1, "/ip")),
       WanService{kIp1, "/ip"}},
      {"none", description(service(kL3, "/l3")), std::nullopt},
      {"a service type with no control URL is passed over",
       description(service(kIp2, "") + service(kIp1, "/ip")), WanService{kIp1, "/ip"}},
      // A text search would take the type from the comment and the control URL of the next
      // service; the parser sees neither the comment nor the CDATA-quoted markup as elements.
      {"comments and CDATA are not services",
       description("<!-- " + service(kIp1, "/trap") + " -->" + service(kL3, "/l3") +
                   "<service><serviceType><![CDATA[" + kPpp + "]]></serviceType>"
                   "<controlURL>/real</controlURL></service>"),
       WanService{kPpp, "/real"}},
      {"namespace prefixes and white space",
       "<d:root xmlns:d=\"urn:schemas-upnp-org:device-1-0\"><d:serviceList><d:service>"
       "<d:serviceType>\n  " + kIp1 + "\n</d:serviceType><d:controlURL> /c </d:controlURL>"
       "</d:service></d:serviceList></d:root>",
       WanService{kIp1, "/c"}},
      {"entities in the control URL", description(service(kIp1, "/ctl?a=1&amp;b=2")),
       WanService{kIp1, "/ctl?a=1&b=2"}},
      {"cut short after a complete service",
       [] {
         const std::string whole = description(service(kIp1, "/ip") + service(kL3, "/l3"));
         // The closing tag is 10 characters long, so cutting 20 after its start leaves 10
         // characters of the next service, "<service><". The document breaks off inside a tag, yet
         // the service completed before that must be kept.
         return whole.substr(0, whole.find("</service>") + 20);
       }(),
       WanService{kIp1, "/ip"}},
      {"not XML at all", "HTTP/1.1 200 OK", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_wan_service(c.document), c.expected) << c.what;
}

TEST(WanService, HostileDocumentsEndWithoutAService) {
  // Exponential entity expansion: expat refuses to amplify (and XmlLite refuses DTDs).
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
  // Each entity holds ten references to the one before: a is 10 characters, b 100, and k, the
  // eleventh, would be 10^11. The text itself stays small, so a limit on input size would not
  // catch it.
  for (char e = 'b'; e <= 'k'; ++e) {
    std::string body;
    for (int i = 0; i < 10; ++i) body += std::string("&") + static_cast<char>(e - 1) + ";";
    laughs += std::string("<!ENTITY ") + e + " \"" + body + "\">";
  }
  laughs += "]><root><service><serviceType>&k;</serviceType><controlURL>/x</controlURL></service></root>";
  EXPECT_EQ(find_wan_service(laughs), std::nullopt);

  std::string deep;
  // 100,000 open tags take only 300,000 bytes, so it is the depth and not the size that is tested:
  // the parser must give up without running out of stack.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  EXPECT_EQ(find_wan_service(deep), std::nullopt);
}

TEST(HttpBody, PlainAndChunkedBodies) {
  struct Case {
    const char* what;
    std::string response;
    std::string expected;
  };
  // Chunk sizes are hexadecimal and may carry an extension: "6;x=y" announces the six characters
  // of " world", and "A" announces ten, of which five arrive and are kept. A size that cannot be
  // read ends the body but does not discard earlier chunks.
  const Case cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n world\r\n0\r\n\r\n",
       "hello world"},
      {"chunked, header in other case", "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "abc"},
      {"chunk cut short keeps what came", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n01234",
       "01234"},
      {"bad chunk size ends the body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\nzz\r\nno\r\n",
       "ok"},
      {"bare line feeds", "HTTP/1.0 200 OK\nServer: x\n\nbody", "body"},
      {"headers never end", "HTTP/1.1 200 OK\r\nServer: x\r\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(http_body(c.response), c.expected) << c.what;
}

TEST(HttpResponse, OnlyA200AnswerIsSuccess) {
  EXPECT_TRUE(is_ok_response("HTTP/1.1 200 OK\r\n\r\n"));
  EXPECT_TRUE(is_ok_response("HTTP/1.0 200 OK\r\n\r\n"));
  EXPECT_FALSE(is_ok_response("HTTP/1.1 500 Internal Server Error\r\n\r\n"));
  // Cut off inside the status code, so the check must not read past the end or accept a partial
  // match.
  EXPECT_FALSE(is_ok_response("HTTP/1.1 2"));
  EXPECT_FALSE(is_ok_response("HTTP/2 200\r\n\r\n"));
  EXPECT_FALSE(is_ok_response(""));
}

TEST(HttpRequest, TheRequestText) {
  const std::vector<std::string> headers{"A: 1", "B: 2"};
  // Content-Length is the size of the body, 3 for "xyz", and is sent as 0 when there is none.
  // Extra headers follow the built-in ones in the order given. Connection: close asks the router
  // to end the response by closing.
  EXPECT_EQ(http_request_text("POST", "/ctl", "192.168.1.1:5000", headers, "xyz"),
            "POST /ctl HTTP/1.1\r\nHost: 192.168.1.1:5000\r\nConnection: close\r\n"
            "Content-Length: 3\r\nA: 1\r\nB: 2\r\n\r\nxyz");
  EXPECT_EQ(http_request_text("GET", "/d.xml", "10.0.0.1:80", {}, ""),
            "GET /d.xml HTTP/1.1\r\nHost: 10.0.0.1:80\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

TEST(Soap, EnvelopeHeadersAndArguments) {
  EXPECT_EQ(soap_envelope(kIp1, "GetExternalIPAddress", ""),
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
            "<u:GetExternalIPAddress xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
            "</u:GetExternalIPAddress></s:Body></s:Envelope>");
  const auto headers = soap_headers(kPpp, "AddPortMapping");
  // The quotes around utf-8 and around the SOAPAction value are part of the headers.
  EXPECT_EQ(headers[0], "Content-Type: text/xml; charset=\"utf-8\"");
  EXPECT_EQ(headers[1], "SOAPAction: \"urn:schemas-upnp-org:service:WANPPPConnection:1#AddPortMapping\"");
  // The external and internal ports are the same number, and the lease of 3600 seconds means the
  // router drops the mapping unless it is renewed.
  EXPECT_EQ(add_port_mapping_arguments(47800, IpAddress::v4(192, 168, 1, 20)),
            "<NewRemoteHost></NewRemoteHost><NewExternalPort>47800</NewExternalPort>"
            "<NewProtocol>TCP</NewProtocol><NewInternalPort>47800</NewInternalPort>"
            "<NewInternalClient>192.168.1.20</NewInternalClient><NewEnabled>1</NewEnabled>"
            "<NewPortMappingDescription>Pellux Remote</NewPortMappingDescription>"
            "<NewLeaseDuration>3600</NewLeaseDuration>");
  // Remote host, external port and protocol identify a mapping on the router, so these three must
  // match what add_port_mapping_arguments sends or a lookup would miss the entry.
  EXPECT_EQ(mapping_key_arguments(5),
            "<NewRemoteHost></NewRemoteHost><NewExternalPort>5</NewExternalPort><NewProtocol>TCP</NewProtocol>");
}

TEST(Soap, ValuesFromAnswersAndFaults) {
  const std::string answer =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
      "<u:GetExternalIPAddressResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
      "<NewExternalIPAddress> 203.0.113.7 </NewExternalIPAddress></u:GetExternalIPAddressResponse>"
      "</s:Body></s:Envelope>";
  // White space around the value is removed. An element that is absent gives nullopt, so callers
  // can tell it from one that is present.
  EXPECT_EQ(xml_value(answer, "NewExternalIPAddress"), "203.0.113.7");
  EXPECT_EQ(xml_value(answer, "NewInternalClient"), std::nullopt);
  // The name is compared without its prefix, so m:NewInternalClient is found as NewInternalClient.
  EXPECT_EQ(xml_value("<a><m:NewInternalClient>192.168.1.20</m:NewInternalClient></a>", "NewInternalClient"),
            "192.168.1.20");
  EXPECT_EQ(xml_value("<a><!-- <NewExternalIPAddress>1.2.3.4</NewExternalIPAddress> --></a>",
                      "NewExternalIPAddress"),
            std::nullopt);
}

TEST(ExternalAddress, PublicCheck) {
  struct Case {
    IpAddress address;
    bool is_public;
  };
  const Case cases[] = {
      {IpAddress::v4(198, 18, 0, 1), true},  // benchmarking range: global scope here
      {IpAddress::v4(81, 2, 3, 4), true},
      {IpAddress::v4(100, 72, 1, 5), false},
      {IpAddress::v4(100, 128, 0, 1), true},
      {IpAddress::v4(10, 0, 0, 2), false},
      {IpAddress::v4(192, 168, 0, 1), false},
      {IpAddress::v4(169, 254, 1, 1), false},
      {IpAddress::v4(127, 0, 0, 1), false},
      {IpAddress::v4(0, 0, 0, 0), false},
      {IpAddress::v4(255, 255, 255, 255), false},
      {IpAddress::v4(192, 0, 2, 1), false},
      {IpAddress::v4(198, 51, 100, 200), false},
      {IpAddress::v4(203, 0, 113, 7), false},
      {IpAddress::v4(224, 0, 0, 1), false},
      {IpAddress::v4(239, 255, 255, 250), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_public_external_address(c.address), c.is_public) << c.address.to_string();
  // Parsing does not judge: this address parses although the table above calls it not public.
  EXPECT_EQ(parse_external_ipv4("203.0.113.7"), IpAddress::v4(203, 0, 113, 7));
  // Leading zeros are refused, as some parsers read such numbers as octal. An IPv4 address mapped
  // into IPv6 and an empty string give nullopt as well.
  EXPECT_EQ(parse_external_ipv4("0203.000.113.007"), std::nullopt);
  EXPECT_EQ(parse_external_ipv4("::ffff:1.2.3.4"), std::nullopt);
  EXPECT_EQ(parse_external_ipv4(""), std::nullopt);
}

}  // namespace
}  // namespace pellux::host::net
