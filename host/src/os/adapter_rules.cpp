#include "os/adapter_rules.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace pellux::host::os {

bool is_real_mac(std::span<const std::uint8_t> physical_address) {
  return physical_address.size() == 6 &&
         std::any_of(physical_address.begin(), physical_address.end(),
                     [](std::uint8_t b) { return b != 0; });
}

bool keep_windows_adapter(bool oper_status_up, std::uint32_t if_type,
                          std::span<const std::uint8_t> physical_address) {
  return oper_status_up && (if_type == kIfTypeEthernet || if_type == kIfTypeIeee80211) &&
         is_real_mac(physical_address);
}

bool keep_linux_link(const LinuxLink& link) {
  if (link.link_type != kArphrdEther) return false;
  const bool operational =
      link.operstate == "up" || (link.operstate == "unknown" && link.admin_up && link.running);
  return operational && is_real_mac(link.hardware_address);
}

std::vector<AdapterInfo> select_linux_adapters(std::span<const LinuxLink> links) {
  std::vector<AdapterInfo> out;
  for (const auto& link : links) {
    if (!keep_linux_link(link)) continue;
    AdapterInfo info;
    std::copy_n(link.hardware_address.begin(), 6, info.mac.begin());
    info.ipv4 = link.ipv4;
    out.push_back(std::move(info));
  }
  return out;
}

std::uint8_t prefix_length_of(const Ipv4Bytes& netmask) {
  std::uint8_t bits = 0;
  for (std::uint8_t byte : netmask) {
    for (int bit = 7; bit >= 0; --bit) {
      if ((byte >> bit & 1) == 0) return bits;
      ++bits;
    }
  }
  return bits;
}

namespace {

constexpr std::uint32_t kRtfUp = 0x0001;
constexpr std::uint32_t kRtfGateway = 0x0002;

std::optional<std::uint32_t> parse_hex(std::string_view field) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
  if (ec != std::errc() || end != field.data() + field.size() || field.empty()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parse_decimal(std::string_view field) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, 10);
  if (ec != std::errc() || end != field.data() + field.size() || field.empty()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

Ipv4Bytes bytes_of_word(std::uint32_t word, bool little_endian) {
  if (little_endian) {
    return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
  }
  return {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
          static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
}

}  // namespace

std::optional<Ipv4Bytes> default_gateway_from_proc_route(std::string_view text,
                                                         bool little_endian) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
  std::optional<Ipv4Bytes> best;
  std::uint32_t best_metric = std::numeric_limits<std::uint32_t>::max();
  bool first_line = true;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (first_line) {  // the header
      first_line = false;
      continue;
    }
    const auto fields = split_fields(line);
    if (fields.size() < 8) continue;
    const auto destination = parse_hex(fields[1]);
    const auto gateway = parse_hex(fields[2]);
    const auto flags = parse_hex(fields[3]);
    const auto metric = parse_decimal(fields[6]);
    const auto mask = parse_hex(fields[7]);
    if (!destination || !gateway || !flags || !metric || !mask) continue;
    if (*destination != 0 || *mask != 0) continue;
    if ((*flags & (kRtfUp | kRtfGateway)) != (kRtfUp | kRtfGateway)) continue;
    if (!best || *metric < best_metric) {
      best = bytes_of_word(*gateway, little_endian);
      best_metric = *metric;
    }
  }
  return best;
}

}  // namespace pellux::host::os
