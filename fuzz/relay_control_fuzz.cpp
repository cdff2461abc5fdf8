// What a relay sends the host on its control connection: bytes cut into lines by the
// host's bounded line reader, each line read as a control message, as the relay client
// does. The first byte sets the reader's line limit (1..255, so that too-long lines are
// reached with short inputs; 255 means the host's own kMaxControlLine), the second the size
// of the pieces the bytes arrive in; the rest is the stream. Checked: the reader gives back exactly the stream's lines, none
// longer than the limit, and fails only on a line past it; a message that is not JSON
// says so with the host's prefix; what a message carries is JSON text as documented.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "relay/relay_rules.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void check_message(std::string_view line) {
  using namespace pellux::host::relay;
  const auto message = parse_control_line(line);
  if (!message) {
    check(message.error().starts_with("protocol: "));
    return;
  }
  if (const auto* registered = std::get_if<Registered>(&*message)) {
    check(!registered->verified.empty());
  } else if (const auto* refused = std::get_if<Refused>(&*message)) {
    check(!refused->error.empty());
  } else if (const auto* challenge = std::get_if<Challenge>(&*message)) {
    check(challenge->nonce.size() <= line.size());
  } else if (const auto* incoming = std::get_if<Incoming>(&*message)) {
    check(incoming->session.size() <= line.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellux::host::relay;
  if (size < 2) return 0;
  const std::size_t limit = data[0] == 0xFF ? kMaxControlLine : std::size_t{data[0]} + 1;
  const std::size_t piece = static_cast<std::size_t>(data[1] % 16) + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  LineReader reader(limit);
  std::string rebuilt;  // the lines given back, each with its "\n"
  bool failed = false;
  for (std::size_t at = 0; at < stream.size() && !failed; at += piece) {
    failed = !reader.feed(stream.substr(at, piece)).has_value();
    while (auto line = reader.next()) {
      check(line->size() <= limit && line->find('\n') == std::string::npos);
      check_message(*line);
      rebuilt += *line;
      rebuilt += '\n';
    }
  }
  check(stream.starts_with(rebuilt));
  // The reader fails exactly when a line (complete or not) of the stream, after those
  // given back, is longer than the limit.
  const std::string_view rest = stream.substr(rebuilt.size());
  const std::size_t next_line = std::min(rest.find('\n'), rest.size());
  check(failed == (next_line > limit));
  if (!failed) check(rest.find('\n') == std::string_view::npos);
  return 0;
}
