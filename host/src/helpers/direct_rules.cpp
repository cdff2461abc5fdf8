#include "helpers/direct_rules.h"

#include <utility>

#include "msg/codec.h"
#include "msg/signal_rules.h"

namespace pellux::host::helpers {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool same_session(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::optional<proto::Signal> helper_line_to_client(std::string_view line, std::string_view session) {
  auto signal = proto::parse<proto::Signal>(line);
  if (!signal || !proto::is_valid(*signal) || !same_session(signal->session, session)) return std::nullopt;
  if (signal->kind != "answer" && signal->kind != "candidate") return std::nullopt;
  return std::move(*signal);
}

}  // namespace pellux::host::helpers
