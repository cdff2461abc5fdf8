#include "net/ssdp.h"

#include <charconv>

namespace pellux::host::net {
namespace {

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<HttpUrl> parse_http_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const std::size_t slash = url.find('/');
  std::string host(url.substr(0, slash));
  if (host.empty()) return std::nullopt;
  // A bracketed IPv6 literal holds colons of its own; only one after the bracket is a port.
  const std::size_t bracket = host.rfind(']');
  const std::size_t colon = host.rfind(':');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
    host += ":80";
  }
  std::string path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  return HttpUrl{std::move(host), std::move(path)};
}

std::optional<std::pair<IpAddress, std::uint16_t>> parse_socket_address(std::string_view text) {
  std::string_view address;
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    address = text.substr(1, close - 1);
    port = text.substr(close + 2);
    auto ip = IpAddress::parse(address);
    if (!ip || !ip->is_v6()) return std::nullopt;
    auto p = parse_port(port);
    if (!p) return std::nullopt;
    return std::pair{*ip, *p};
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto ip = IpAddress::parse(text.substr(0, colon));
  auto p = parse_port(text.substr(colon + 1));
  if (!ip || !ip->is_v4() || !p) return std::nullopt;
  return std::pair{*ip, *p};
}

std::optional<std::string> ssdp_location(const IpAddress& sender, std::string_view datagram) {
  if (address_scope(sender) != AddressScope::Local) return std::nullopt;
  std::size_t start = 0;
  while (start <= datagram.size()) {
    std::size_t end = datagram.find('\n', start);
    if (end == std::string_view::npos) end = datagram.size();
    std::string_view line = datagram.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !iequals(line.substr(0, colon), "location")) continue;
    const std::string_view value = trim(line.substr(colon + 1));
    const auto url = parse_http_url(value);
    if (!url) continue;
    const auto host = parse_socket_address(url->host_part);
    if (!host || host->first != sender) continue;
    return std::string(value);
  }
  return std::nullopt;
}

std::string control_path(std::string_view control_url) {
  control_url = trim(control_url);
  if (control_url.starts_with("http")) {
    if (auto url = parse_http_url(control_url)) return url->path;
  }
  std::string path(control_url);
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return path;
}

}  // namespace pellux::host::net
