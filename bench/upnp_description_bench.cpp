// The router's device description read through the XML parser (net/upnp_messages.h:
// find_wan_service, libexpat) against a plain text search for the same control URL (the
// first occurrence of the service type, then the text between the next <controlURL> and
// </controlURL>), side by side in one run: what reading the description properly costs on
// a port-mapping attempt (one every 1200 s, or after a change of consent).
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "net/upnp_messages.h"

namespace {

using pellux::host::net::find_wan_service;

// An Internet Gateway Device as routers describe themselves: the root device, the WAN
// device and the WAN connection device, each with its services, about 3.6 KB.
std::string description() {
  const auto service = [](const std::string& type, const std::string& id, const std::string& path) {
    return "<service><serviceType>urn:schemas-upnp-org:service:" + type + "</serviceType><serviceId>"
           "urn:upnp-org:serviceId:" + id + "</serviceId><controlURL>/ctl/" + path + "</controlURL>"
           "<eventSubURL>/evt/" + path + "</eventSubURL><SCPDURL>/" + path + ".xml</SCPDURL></service>\n";
  };
  const auto device = [](const std::string& type, const std::string& services, const std::string& children) {
    return "<device><deviceType>urn:schemas-upnp-org:device:" + type + "</deviceType>"
           "<friendlyName>Router</friendlyName><manufacturer>Example</manufacturer>"
           "<manufacturerURL>http://example.invalid/</manufacturerURL><modelDescription>Home router"
           "</modelDescription><modelName>R1</modelName><modelNumber>1</modelNumber>"
           "<serialNumber>00000000</serialNumber><UDN>uuid:3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b</UDN>"
           "<serviceList>\n" + services + "</serviceList>" +
           (children.empty() ? "" : "<deviceList>" + children + "</deviceList>") + "</device>\n";
  };
  const std::string connection = device("WANConnectionDevice:2", service("WANIPConnection:2", "WANIPConn1", "IPConn"), "");
  const std::string wan = device("WANDevice:2", service("WANCommonInterfaceConfig:1", "WANCommonIFC1", "CmnIfCfg"), connection);
  return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\" configId=\"1337\">"
         "<specVersion><major>1</major><minor>1</minor></specVersion>\n" +
         device("InternetGatewayDevice:2", service("Layer3Forwarding:1", "L3Forwarding1", "L3F"), wan) +
         "</root>\n";
}

// The text search the parser replaced.
std::string text_search(std::string_view text) {
  for (std::string_view type : pellux::host::net::kWanServiceTypes) {
    const std::size_t at = text.find(type);
    if (at == std::string_view::npos) continue;
    std::size_t end = text.find("</service>", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view block = text.substr(at, end - at);
    const std::size_t open = block.find("<controlURL>");
    if (open == std::string_view::npos) continue;
    const std::size_t close = block.find("</controlURL>", open);
    if (close == std::string_view::npos) continue;
    return std::string(block.substr(open + 12, close - open - 12));
  }
  return {};
}

// A document as large as the HTTP client reads (256 KiB), its WAN service at the end.
std::string largest() {
  std::string d = description();
  const std::size_t cut = d.find("<deviceList>");
  std::string filler;
  while (filler.size() + d.size() < 262144 - 64) filler += "<!-- padding padding padding -->\n";
  d.insert(cut, filler);
  return d;
}

void BM_Parser(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) benchmark::DoNotOptimize(find_wan_service(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
void BM_TextSearch(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) benchmark::DoNotOptimize(text_search(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

const std::string kUsual = description();
const std::string kLargest = largest();
BENCHMARK_CAPTURE(BM_TextSearch, usual, kUsual);
BENCHMARK_CAPTURE(BM_Parser, usual, kUsual);
BENCHMARK_CAPTURE(BM_TextSearch, largest, kLargest);
BENCHMARK_CAPTURE(BM_Parser, largest, kLargest);

}  // namespace

BENCHMARK_MAIN();
