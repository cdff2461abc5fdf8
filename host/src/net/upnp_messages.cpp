#include "net/upnp_messages.h"

#include <charconv>
#include <fmt/format.h>

#include "net/xml_scan.h"

namespace pellux::host::net {
namespace {

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool icontains(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < needle.size() && same; ++k) {
      same = lower(haystack[i + k]) == lower(needle[k]);
    }
    if (same) return true;
  }
  return false;
}

// Whether the headers name the chunked transfer coding (RFC 9112 section 7.1).
bool is_chunked(std::string_view headers) {
  std::size_t start = 0;
  while (start < headers.size()) {
    std::size_t end = headers.find('\n', start);
    if (end == std::string_view::npos) end = headers.size();
    const std::string_view line = headers.substr(start, end - start);
    start = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(trim(line.substr(0, colon)));
    for (char& c : name) c = lower(c);
    if (name == "transfer-encoding" && icontains(line.substr(colon + 1), "chunked")) return true;
  }
  return false;
}

std::string dechunk(std::string_view data) {
  std::string out;
  while (!data.empty()) {
    const std::size_t line_end = data.find('\n');
    if (line_end == std::string_view::npos) break;
    std::string_view size_text = trim(data.substr(0, line_end));
    if (const std::size_t semi = size_text.find(';'); semi != std::string_view::npos) {
      size_text = trim(size_text.substr(0, semi));
    }
    std::size_t size = 0;
    const auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(),
                                           size, 16);
    if (ec != std::errc() || end != size_text.data() + size_text.size() || size == 0) break;
    data.remove_prefix(line_end + 1);
    out.append(data.substr(0, std::min(size, data.size())));
    if (size >= data.size()) break;
    data.remove_prefix(size);
    if (data.starts_with("\r\n")) {
      data.remove_prefix(2);
    } else if (data.starts_with('\n')) {
      data.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace

std::string http_request_text(std::string_view method, std::string_view path,
                              std::string_view host_part, std::span<const std::string> headers,
                              std::string_view body) {
  std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\nContent-Length: {}\r\n",
                                 method, path, host_part, body.size());
  for (const std::string& header : headers) {
    text += header;
    text += "\r\n";
  }
  text += "\r\n";
  text += body;
  return text;
}

bool is_ok_response(std::string_view response) {
  return response.starts_with("HTTP/1.1 200") || response.starts_with("HTTP/1.0 200");
}

std::string http_body(std::string_view response) {
  std::size_t end = response.find("\r\n\r\n");
  std::size_t skip = 4;
  if (end == std::string_view::npos) {
    end = response.find("\n\n");
    skip = 2;
  }
  if (end == std::string_view::npos) return {};
  const std::string_view body = response.substr(end + skip);
  if (is_chunked(response.substr(0, end))) return dechunk(body);
  return std::string(body);
}

std::optional<WanService> find_wan_service(std::string_view description) {
  // Every <service> with its type and control URL, in document order. A document that
  // breaks off (cut at the size limit, or malformed) still offers the services before it.
  struct Entry {
    std::string type;
    std::string control;
    bool has_control = false;
  };
  std::vector<Entry> services;
  Entry current;
  (void)scan_xml(description, [&](const XmlElement& e) {
    const bool in_service = !e.parents.empty() && e.parents.back() == "service";
    if (in_service && e.name == "serviceType") {
      current.type = std::string(trim(e.text));
    } else if (in_service && e.name == "controlURL") {
      current.control = std::string(trim(e.text));
      current.has_control = !current.control.empty();
    } else if (e.name == "service") {
      services.push_back(std::move(current));
      current = Entry{};
    }
  });
  for (std::string_view wanted : kWanServiceTypes) {
    for (const Entry& s : services) {
      if (s.type == wanted && s.has_control) return WanService{s.type, s.control};
    }
  }
  return std::nullopt;
}

std::string soap_envelope(std::string_view service_type, std::string_view action,
                          std::string_view arguments) {
  return fmt::format(
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"{}\" s:encodingStyle=\"{}\"><s:Body>"
      "<u:{} xmlns:u=\"{}\">{}</u:{}></s:Body></s:Envelope>",
      kSoapEnvelopeNamespace, kSoapEncodingNamespace, action, service_type, arguments, action);
}

std::array<std::string, 2> soap_headers(std::string_view service_type, std::string_view action) {
  return {std::string("Content-Type: text/xml; charset=\"utf-8\""),
          fmt::format("SOAPAction: \"{}#{}\"", service_type, action)};
}

std::optional<std::string> xml_value(std::string_view document, std::string_view element) {
  std::optional<std::string> found;
  (void)scan_xml(document, [&](const XmlElement& e) {
    if (!found && e.name == element) found = std::string(trim(e.text));
  });
  return found;
}

std::string add_port_mapping_arguments(std::uint16_t port, const IpAddress& internal_client) {
  return fmt::format(
      "<NewRemoteHost></NewRemoteHost><NewExternalPort>{0}</NewExternalPort>"
      "<NewProtocol>TCP</NewProtocol><NewInternalPort>{0}</NewInternalPort>"
      "<NewInternalClient>{1}</NewInternalClient><NewEnabled>1</NewEnabled>"
      "<NewPortMappingDescription>{2}</NewPortMappingDescription>"
      "<NewLeaseDuration>{3}</NewLeaseDuration>",
      port, internal_client.to_string(), kMappingDescription, kMappingLease);
}

std::string mapping_key_arguments(std::uint16_t port) {
  return fmt::format(
      "<NewRemoteHost></NewRemoteHost><NewExternalPort>{}</NewExternalPort>"
      "<NewProtocol>TCP</NewProtocol>",
      port);
}

bool is_public_external_address(const IpAddress& address) {
  if (address_scope(address) != AddressScope::Global) return false;
  if (!address.is_v4()) return true;
  const auto b = address.v4_bytes();
  if (b == IpAddress::V4{255, 255, 255, 255}) return false;
  if (b[0] == 192 && b[1] == 0 && b[2] == 2) return false;
  if (b[0] == 198 && b[1] == 51 && b[2] == 100) return false;
  if (b[0] == 203 && b[1] == 0 && b[2] == 113) return false;
  return (b[0] & 0xF0) != 224;
}

std::optional<IpAddress> parse_external_ipv4(std::string_view text) {
  if (text.size() > 15) return std::nullopt;
  auto address = IpAddress::parse(text);
  if (!address || !address->is_v4()) return std::nullopt;
  return address;
}

}  // namespace pellux::host::net
