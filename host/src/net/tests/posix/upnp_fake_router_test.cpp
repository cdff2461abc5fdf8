// The UPnP client against the fake router on the loopback address: the usual exchange,
// the router answers the client must not believe, the router's errors, and hostile input.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "net/tests/posix/fake_router.h"
#include "net/upnp.h"

namespace pellux::host::net {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeUdpResponder;
using testing::SeenRequest;

const std::string kIp1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
const std::string kPpp = "urn:schemas-upnp-org:service:WANPPPConnection:1";

// The Layer3Forwarding service comes first on purpose: a client that took the first control URL it
// met would post to /l3 instead of the one given here.
std::string description_with(const std::string& type, const std::string& control) {
  return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
         "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><serviceList>"
         "<service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>"
         "<controlURL>/l3</controlURL></service>"
         "<service><serviceType>" + type + "</serviceType><controlURL>" + control +
         "</controlURL></service></serviceList></device></root>";
}

// The namespace is kIp1 even when the router offers only the PPP service. The client still
// succeeds there, so it does not depend on the namespace of an answer.
std::string soap_answer(const std::string& action, const std::string& inner) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body><u:" + action + "Response xmlns:u=\"" + kIp1 + "\">" + inner + "</u:" + action +
         "Response></s:Body></s:Envelope>";
}

// Returns a whole HTTP response, status line included, ready for raw_answers. The body is built
// first because Content-Length needs its size.
std::string soap_fault(int code, const std::string& text) {
  const std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
      "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
      "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" + std::to_string(code) +
      "</errorCode><errorDescription>" + text + "</errorDescription></UPnPError></detail></s:Fault>"
      "</s:Body></s:Envelope>";
  return "HTTP/1.1 500 Internal Server Error\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Cuts the action out of the SOAPAction header: from "urn:...:1#AddPortMapping" it takes what lies
// between the # and the closing quote. A request without a # gives an empty string.
std::string soap_action_of(const SeenRequest& r) {
  const auto at = r.head.find("#");
  if (at == std::string::npos) return {};
  return r.head.substr(at + 1, r.head.find('"', at) - at - 1);
}

// A router whose description, external address and answers to each action a test sets.
struct Router {
  // The members from here to raw_answers are read when a request comes in, so a test may change
  // them after building the Router but must do so before it starts the attempt.
  std::string description = description_with(kIp1, "/ctl/IPConn");
  std::string external = "81.2.3.4";
  std::string mapping_client = "127.0.0.1";  // GetSpecificPortMappingEntry's client
  std::map<std::string, std::string> raw_answers;  // action ("GET": the description) -> response

  // The order of the members matters: the handler reads the fields above, location needs this
  // server's port, and ssdp hands out location. The handlers hold this, so a Router must not be
  // moved or copied.
  FakeHttpServer http{[this](const SeenRequest& r, const FakeHttpServer::Send& send) {
    const std::string action = r.line().starts_with("GET ") ? "GET" : soap_action_of(r);
    if (action == "GET" && !raw_answers.contains("GET")) {
      send(FakeHttpServer::ok(description));
      return;
    }
    // A raw answer wins over the built ones and is sent as it stands, so it has to carry its own
    // status line and headers.
    if (auto raw = raw_answers.find(action); raw != raw_answers.end()) {
      send(raw->second);
    } else if (action == "GetExternalIPAddress") {
      send(FakeHttpServer::ok(soap_answer(action, "<NewExternalIPAddress>" + external + "</NewExternalIPAddress>")));
    } else if (action == "GetSpecificPortMappingEntry") {
      send(FakeHttpServer::ok(soap_answer(action, "<NewInternalPort>47800</NewInternalPort><NewInternalClient>" +
                                                      mapping_client + "</NewInternalClient>")));
    } else {
      // AddPortMapping and DeletePortMapping end up here: an empty response element with status
      // 200 is all the client needs to count them as done.
      send(FakeHttpServer::ok(soap_answer(action, "")));
    }
  }};
  std::string location = "http://" + http.host_part() + "/rootDesc.xml";
  // The location is read at the time of the answer, which lets a test point discovery at another
  // HTTP server or spoil the URL after construction.
  FakeUdpResponder ssdp{[this](const std::string& request) {
    if (!request.starts_with("M-SEARCH")) return std::vector<FakeUdpResponder::Reply>{};
    return std::vector<FakeUdpResponder::Reply>{
        {"HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nLOCATION: " +
         location + "\r\n\r\n"}};
  }};

  UpnpOptions options() {
    UpnpOptions o;
    // The search normally goes to a multicast group; a loopback address keeps it on this machine
    // and brings it to the fake.
    o.ssdp.group = IpAddress::v4(127, 0, 0, 1);
    o.ssdp.port = ssdp.port();
    o.ssdp.idle = 500ms;
    o.lan_address = [] { return IpAddress::v4(127, 0, 0, 1); };
    return o;
  }
  // Lists the requests in the order received, named as the handler names them, so a test can
  // compare the whole exchange at once.
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const auto& r : http.requests()) out.push_back(r.line().starts_with("GET ") ? "GET" : soap_action_of(r));
    return out;
  }
};

TEST(UpnpClient, MapsThePortOnTheRouterItFound) {
  Router router;
  const auto mapped = upnp_attempt(47800, router.options());
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_EQ(mapped->endpoint, "81.2.3.4:47800");
  EXPECT_EQ(mapped->method.kind, MappingMethod::Kind::Upnp);
  // The external address is asked for before the mapping, so a router behind another NAT can be
  // given up without leaving a mapping on it.
  EXPECT_EQ(router.actions(), (std::vector<std::string>{"GET", "GetExternalIPAddress", "AddPortMapping"}));

  const auto requests = router.http.requests();
  EXPECT_EQ(requests[0].line(), "GET /rootDesc.xml HTTP/1.1");
  // The Host header has to include the port, as the fake does not listen on 80.
  EXPECT_TRUE(requests[0].has_header("Host: " + router.http.host_part()));
  const SeenRequest& add = requests[2];
  EXPECT_EQ(add.line(), "POST /ctl/IPConn HTTP/1.1");
  EXPECT_TRUE(add.has_header("SOAPAction: \"" + kIp1 + "#AddPortMapping\""));
  // The internal client is the address that options() gives as lan_address, not one taken from the
  // router.
  EXPECT_NE(add.body.find("<NewInternalClient>127.0.0.1</NewInternalClient>"), std::string::npos);
  EXPECT_NE(add.body.find("<NewExternalPort>47800</NewExternalPort>"), std::string::npos);
  EXPECT_NE(add.body.find("<NewLeaseDuration>3600</NewLeaseDuration>"), std::string::npos);
  ASSERT_EQ(router.ssdp.requests().size(), 1u);
  EXPECT_TRUE(router.ssdp.requests()[0].starts_with("M-SEARCH * HTTP/1.1\r\n"));
}

TEST(UpnpClient, RouterVariationsThatStillWork) {
  struct Case {
    const char* what;
    std::string description;
    const char* control_line;
  };
  const Case cases[] = {
      {"only WANPPPConnection:1", description_with(kPpp, "/ctl/PPP"), "POST /ctl/PPP HTTP/1.1"},
      // An absolute control URL naming another host contributes only its path.
      {"absolute control URL elsewhere", description_with(kIp1, "http://10.9.9.9:8080/other/ctl"),
       "POST /other/ctl HTTP/1.1"},
  };
  for (const Case& c : cases) {
    Router router;
    router.description = c.description;
    const auto mapped = upnp_attempt(47800, router.options());
    ASSERT_TRUE(mapped) << c.what << ": " << mapped.error();
    // In a successful attempt the last request is AddPortMapping, so its request line shows which
    // control path was chosen.
    EXPECT_EQ(router.http.requests().back().line(), c.control_line) << c.what;
  }
  // A chunked description.
  Router chunked;
  const std::string d = chunked.description;
  // A second server is needed because the Router's own handler sends the description through ok()
  // in one piece. Only the description is chunked here; the SOAP answers are plain.
  FakeHttpServer server([&](const SeenRequest& r, const FakeHttpServer::Send& send) {
    if (!r.line().starts_with("GET ")) {
      // The same answer serves both SOAP calls, under the made-up action name X: the client looks
      // for the address element and, for AddPortMapping, needs only the 200.
      send(FakeHttpServer::ok(soap_answer("X", "<NewExternalIPAddress>81.2.3.4</NewExternalIPAddress>")));
      return;
    }
    send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Pieces are cut every 100 bytes without regard to tags, so the client must join the chunks
    // before parsing. Chunk sizes are hexadecimal: a full piece is announced as 64, and the last
    // one is whatever remains.
    for (std::size_t at = 0; at < d.size(); at += 100) {
      const std::string piece = d.substr(at, 100);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      send(size + piece + "\r\n");
    }
    // The chunk of size zero marks the end of the body.
    send("0\r\n\r\n");
  });
  chunked.location = "http://" + server.host_part() + "/d.xml";
  const auto mapped = upnp_attempt(47800, chunked.options());
  EXPECT_TRUE(mapped) << mapped.error();
}

TEST(UpnpClient, AnswersThatAreNotBelieved) {
  struct Case {
    const char* what;
    // The answers are functions because the location holds a port that is known only once the
    // Router of that case exists.
    std::function<std::vector<FakeUdpResponder::Reply>(const std::string& location)> answers;
  };
  const Case cases[] = {
      {"LOCATION naming another host",
       [](const std::string& location) {
         std::string other = location;
         other.replace(other.find("127.0.0.1"), 9, "127.0.0.2");
         return std::vector<FakeUdpResponder::Reply>{{"HTTP/1.1 200 OK\r\nLOCATION: " + other + "\r\n\r\n"}};
       }},
      {"answer from another address than the one it names",
       [](const std::string& location) {
         // The true makes the fake send from another address. The URL itself is good, so only the
         // comparison with the sender can reject it.
         return std::vector<FakeUdpResponder::Reply>{{"HTTP/1.1 200 OK\r\nLOCATION: " + location + "\r\n\r\n", true}};
       }},
      {"LOCATION with a host name",
       [](const std::string& location) {
         std::string named = location;
         // The name would lead back to this machine, but the host in LOCATION must be a literal
         // address equal to the sender's, so it is refused without a lookup.
         named.replace(named.find("127.0.0.1"), 9, "localhost");
         return std::vector<FakeUdpResponder::Reply>{{"HTTP/1.1 200 OK\r\nLOCATION: " + named + "\r\n\r\n"}};
       }},
  };
  for (const Case& c : cases) {
    Router router;
    // The liar replaces the Router's own search responder, while the Router's HTTP server keeps
    // running and would record a fetch that reached it.
    FakeUdpResponder liar([&](const std::string&) { return c.answers(router.location); });
    UpnpOptions options = router.options();
    options.ssdp.port = liar.port();
    const auto mapped = upnp_attempt(47800, options);
    ASSERT_FALSE(mapped) << c.what;
    EXPECT_EQ(mapped.error(), "no UPnP router found") << c.what;
    EXPECT_TRUE(router.http.requests().empty()) << c.what << ": nothing may be fetched";
  }
}

TEST(UpnpClient, RouterErrorsGiveTheirTexts) {
  struct Case {
    const char* what;
    std::function<void(Router&)> set_up;
    std::string error;
  };
  // Failed requests are reported by path alone: fault 718, a bare 500 and fault 501 all give
  // "/ctl/IPConn failed", and the fault's code and text do not appear. The https location is
  // dropped during discovery, so it reads as no router found and not as a failed fetch.
  const Case cases[] = {
      {"HTTP 500 with a SOAP fault to AddPortMapping",
       [](Router& r) { r.raw_answers["AddPortMapping"] = soap_fault(718, "ConflictInMappingEntry"); },
       "/ctl/IPConn failed"},
      {"bare HTTP 500", [](Router& r) { r.raw_answers["AddPortMapping"] = "HTTP/1.1 500 Oops\r\n\r\n"; },
       "/ctl/IPConn failed"},
      {"SOAP fault to GetExternalIPAddress",
       [](Router& r) { r.raw_answers["GetExternalIPAddress"] = soap_fault(501, "ActionFailed"); },
       "/ctl/IPConn failed"},
      {"shared address space", [](Router& r) { r.external = "100.72.1.5"; },
       "router is behind another NAT (100.72.1.5); UPnP can't help here"},
      {"private address", [](Router& r) { r.external = "10.0.0.2"; },
       "router is behind another NAT (10.0.0.2); UPnP can't help here"},
      {"documentation range", [](Router& r) { r.external = "203.0.113.7"; },
       "router is behind another NAT (203.0.113.7); UPnP can't help here"},
      {"empty external address", [](Router& r) { r.external = ""; }, "no external IP"},
      {"not an address", [](Router& r) { r.external = "0.0.0.0.0.0.0.0"; }, "no external IP"},
      {"no WAN service",
       [](Router& r) { r.description = description_with("urn:schemas-upnp-org:service:WANEthernetLinkConfig:1", "/x"); },
       "router has no WAN connection service"},
      {"description not found",
       [](Router& r) { r.raw_answers["GET"] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"; },
       "/rootDesc.xml failed"},
      {"LOCATION https", [](Router& r) { r.location.replace(0, 4, "https"); }, "no UPnP router found"},
  };
  for (const Case& c : cases) {
    Router router;
    c.set_up(router);
    const auto mapped = upnp_attempt(47800, router.options());
    ASSERT_FALSE(mapped) << c.what;
    EXPECT_EQ(mapped.error(), c.error) << c.what;
    // For these cases the last action must be the address query: an AddPortMapping after it would
    // mean the address was judged too late.
    if (c.error.find("behind another NAT") != std::string::npos) {
      EXPECT_EQ(router.actions().back(), "GetExternalIPAddress") << c.what << ": no mapping asked for";
    }
  }
  // Without a LAN address nothing is sent; the search would go to the fake router anyway.
  Router router;
  UpnpOptions no_lan = router.options();
  // An empty optional stands for a machine without a LAN address. The attempt must check this
  // before it searches, which the empty request list below confirms.
  no_lan.lan_address = [] { return std::optional<IpAddress>(); };
  EXPECT_EQ(upnp_attempt(47800, no_lan).error(), "no LAN address");
  EXPECT_TRUE(router.ssdp.requests().empty());
}

TEST(UpnpClient, OnlyLocalAddressesAreContacted) {
  EXPECT_EQ(http_request("8.8.8.8:80", "GET", "/", {}, {}).error(),
            "router address is not on the local network");
  EXPECT_EQ(http_request("100.64.0.1:80", "GET", "/", {}, {}).error(),
            "router address is not on the local network");
  EXPECT_EQ(http_request("router.lan:80", "GET", "/", {}, {}).error(), "bad router address router.lan:80");
  EXPECT_EQ(http_request("127.0.0.1", "GET", "/", {}, {}).error(), "bad router address 127.0.0.1");
}

TEST(UpnpClient, RemovalOnlyOfThisMachinesMapping) {
  {
    Router router;
    ASSERT_TRUE(upnp_remove(47800, router.options()));
    // The owner of the mapping is looked up before the deletion. The default mapping_client equals
    // the LAN address in the options, so the deletion goes ahead.
    EXPECT_EQ(router.actions(), (std::vector<std::string>{"GET", "GetSpecificPortMappingEntry", "DeletePortMapping"}));
    EXPECT_NE(router.http.requests().back().body.find("<NewExternalPort>47800</NewExternalPort>"), std::string::npos);
  }
  {
    Router router;
    router.mapping_client = "127.0.0.9";
    EXPECT_EQ(upnp_remove(47800, router.options()).error(), "mapping belongs to another computer");
    EXPECT_EQ(router.actions().back(), "GetSpecificPortMappingEntry");
  }
}

// ---- Hostile input: each is bounded, and the next attempt works as usual.

TEST(UpnpHostile, SsdpFloodEndsDiscoveryInTime) {
  Router router;
  std::atomic<bool> flooding{true};
  FakeUdpResponder flood([&](const std::string&) {
    std::vector<FakeUdpResponder::Reply> replies;
    for (int i = 0; i < 5000; ++i) {
      // None of the 5000 answers has a LOCATION, so none can end the search with a result; they
      // only keep the client busy reading.
      replies.push_back({"HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nUSN: uuid:" + std::to_string(i) + "\r\n\r\n"});
    }
    return replies;
  });
  UpnpOptions options = router.options();
  options.ssdp.port = flood.port();
  options.ssdp.total = 1500ms;
  // Discovery is called directly, so that the error can come from the search alone and no HTTP
  // request is involved.
  const auto found = discover_router(options.ssdp);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "no UPnP router found");
  // Fresh options lead back to the Router's own responder, so this attempt should find it at once.
  EXPECT_TRUE(upnp_attempt(47800, router.options())) << "the next attempt is not hurt";
}

TEST(UpnpHostile, LargeEndlessAndSlowResponsesAreCut) {
  const std::string header = "HTTP/1.1 200 OK\r\n";
  struct Case {
    const char* what;
    FakeHttpServer::Respond respond;
    HttpLimits limits;
    std::string error;
  };
  const std::string service =
      "<service><serviceType>" + kIp1 + "</serviceType><controlURL>/c</controlURL></service>";
  const Case cases[] = {
      {"a description of 16 MB with its WAN service at the end",
       [&](const SeenRequest&, const FakeHttpServer::Send& send) {
         send(header + "Content-Length: 16777300\r\n\r\n<root><serviceList>");
         // 256 blocks of 65536 bytes make 16,777,216 bytes of filler before the only service. The
         // client stops reading earlier and parses what it has, hence the error about a missing
         // service and not a failed request.
         const std::string filler(65536, ' ');
         for (int i = 0; i < 256; ++i) {
           // send returns false once the client has hung up, and the handler has to stop then.
           if (!send(filler)) return;
         }
         send(service + "</serviceList></root>");
       },
       HttpLimits{}, "router has no WAN connection service"},
      {"a never-ending chunked response",
       [&](const SeenRequest&, const FakeHttpServer::Send& send) {
         send(header + "Transfer-Encoding: chunked\r\n\r\n");
         const std::string chunk = "1000\r\n" + std::string(4096, 'x') + "\r\n";
         // Only the client can end this loop, by closing the connection; a client that read on
         // would hang the test. Each chunk is announced as hexadecimal 1000, which is 4096 bytes.
         while (send(chunk)) {
         }
       },
       HttpLimits{}, "router has no WAN connection service"},
      {"one byte per second",
       [&](const SeenRequest&, const FakeHttpServer::Send& send) {
         // The status line takes 17 bytes and so 17 seconds. The one-second gaps stay under the
         // idle limit of 2 s, so it is the total of 2.5 s that cuts this off, long before the
         // status is complete; the request therefore counts as failed.
         for (char c : header) {
           if (!send(std::string(1, c))) return;
           std::this_thread::sleep_for(1s);
         }
       },
       [] { HttpLimits l; l.idle = 2000ms; l.total = 2500ms; return l; }(), "/rootDesc.xml failed"},
      {"silence after the headers",
       [&](const SeenRequest&, const FakeHttpServer::Send& send) {
         // The headers are complete and say 200, so when the idle limit of 500 ms ends the wait
         // the response counts as a good one with an empty body, which has no service in it.
         send(header + "\r\n");
         std::this_thread::sleep_for(2s);
       },
       [] { HttpLimits l; l.idle = 500ms; return l; }(), "router has no WAN connection service"},
  };
  for (const Case& c : cases) {
    Router router;
    FakeHttpServer hostile(c.respond);
    router.location = "http://" + hostile.host_part() + "/rootDesc.xml";
    UpnpOptions options = router.options();
    options.http = c.limits;
    const auto mapped = upnp_attempt(47800, options);
    ASSERT_FALSE(mapped) << c.what;
    EXPECT_EQ(mapped.error(), c.error) << c.what;
    // The bound, 16 << 20 = 16,777,216, equals the filler of the first case, so a client that read
    // that response to its end would go over it.
    EXPECT_LT(hostile.bytes_sent(), 16u << 20) << c.what << ": the client stopped reading";
  }
}

}  // namespace
}  // namespace pellux::host::net
