#include "net/firewall_rule.h"

#include <fmt/format.h>

#include "common/bytes.h"
#include "common/encoding.h"
#include "common/utf8.h"

namespace pellux::host::net {
namespace {

bool is_single_quote(char32_t c) { return c == U'\'' || (c >= 0x2018 && c <= 0x201B); }

}  // namespace

std::optional<std::string> powershell_quoted(std::string_view path) {
  std::string out = "'";
  for (char32_t c : proto::decode_utf8_lossy(path)) {
    if (c == 0 || c == U'\n' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029)
      return std::nullopt;
    proto::append_utf8(out, c);
    if (is_single_quote(c)) proto::append_utf8(out, c);
  }
  out += "'";
  return out;
}

std::optional<std::string> firewall_rule_script(std::string_view program) {
  const auto quoted = powershell_quoted(program);
  if (!quoted) return std::nullopt;
  return fmt::format(
      "$ErrorActionPreference = 'Stop'\n"
      "try {{\n"
      "  $program = {0}\n"
      "  Get-NetFirewallRule -DisplayName '{1}' -ErrorAction SilentlyContinue | "
      "Remove-NetFirewallRule\n"
      "  Get-NetFirewallApplicationFilter -Program $program -ErrorAction SilentlyContinue |\n"
      "    Get-NetFirewallRule | Where-Object {{ $_.Direction -eq 'Inbound' }} | "
      "Remove-NetFirewallRule\n"
      "  New-NetFirewallRule -DisplayName '{1}' -Direction Inbound -Program $program -Action Allow "
      "-Profile Private,Domain | Out-Null\n"
      "  exit 0\n"
      "}} catch {{\n"
      "  exit 1\n"
      "}}\n",
      *quoted, kFirewallRuleName);
}

std::string encoded_command(std::string_view script_utf8) {
  proto::Bytes utf16le;
  for (char32_t c : proto::decode_utf8_lossy(script_utf8)) {
    const auto put = [&utf16le](char32_t unit) {
      utf16le.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      utf16le.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
    };
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return proto::base64_encode(utf16le);
}

std::string elevated_parameters(std::string_view encoded) {
  return fmt::format(
      "-NoProfile -NonInteractive -ExecutionPolicy Bypass -WindowStyle Hidden -EncodedCommand {}",
      encoded);
}

bool network_is_public(std::string_view output) {
  const std::string text = proto::utf8_lossy(output);
  return text.find("Public") != std::string::npos && text.find("Private") == std::string::npos;
}

bool firewall_should_ask(std::string_view program, std::string_view rule_path,
                         std::string_view asked_path, bool forced) {
  if (forced) return true;
  return program != rule_path && program != asked_path;
}

}  // namespace pellux::host::net
