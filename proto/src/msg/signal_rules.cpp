#include "msg/signal_rules.h"

#include <string_view>

namespace pellux::proto {

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_session_id(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_position ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

}  // namespace

bool is_valid(const Signal& s) {
  if (s.family && *s.family != "ipv4" && *s.family != "ipv6") return false;
  if (!is_session_id(s.session)) return false;
  std::string_view sdp = s.sdp;
  if (s.kind == "offer" || s.kind == "answer") {
    return sdp.size() >= 3 && sdp.size() <= 65'536 && sdp.starts_with("v=0") &&
           sdp.find("a=fingerprint:sha-256 ") != std::string_view::npos;
  }
  if (s.kind == "candidate") {
    return sdp.size() >= 10 && sdp.size() <= 2'048 && sdp.starts_with("candidate:") && s.line &&
           *s.line <= 15 && (!s.mid || s.mid->size() <= 64);
  }
  return false;
}

}  // namespace pellux::proto
