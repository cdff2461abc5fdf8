/*
 * Turns the arguments into a TestHostOptions, or into the error text of the first one that is
 * wrong. parse_options walks them once: the two flags stand alone, and the other options take the
 * next argument as their value, checked by the helpers where it has a form to keep. A repeated
 * option overwrites the earlier value, except --pair, which adds a device.
 */
#include "options.h"

#include <charconv>

#include <fmt/format.h>

namespace pellux::e2e {
namespace {

// Accepts 0 to high inclusive. The end check refuses trailing text: "12x" stops at the x and gives
// nothing, as do "-1" and a number too large for 64 bits.
std::optional<std::int64_t> whole(std::string_view text, std::int64_t high) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < 0 ||
      value > high) {
    return std::nullopt;
  }
  return value;
}

// Upper case is refused because run() compares the ID with stored keys as plain text.
bool is_client_id(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::expected<ConsentScript, std::string> parse_consent(std::string_view text) {
  using namespace host::platform;
  if (text == "own") return ConsentAnswer{consent::OwnDevice{}};
  if (text == "decline") return ConsentAnswer{consent::Declined{}};
  // A success holding an empty answer, unlike the error at the end.
  if (text == "none") return ConsentScript{};
  if (text.starts_with("other:")) {
    // The limit is the largest 32-bit value, so the cast below loses nothing. "other:90" gives 90;
    // "other:" alone falls through to the error.
    if (auto s = whole(text.substr(6), 0xFFFF'FFFF)) {
      return ConsentAnswer{consent::SomeoneElsesDevice{static_cast<std::uint32_t>(*s)}};
    }
  }
  return std::unexpected(fmt::format("bad consent `{}`: own, other:SECONDS, decline or none", text));
}

std::expected<PrePaired, std::string> parse_pre_paired(std::string_view text) {
  PrePaired p;
  const auto colon = text.find(':');
  // Without a colon the count is npos, which takes the whole text.
  p.client_id = std::string(text.substr(0, colon));
  if (!is_client_id(p.client_id)) {
    return std::unexpected(fmt::format("bad client ID `{}`: 64 lower-case hex digits", p.client_id));
  }
  if (colon != std::string_view::npos) {
    // A colon with no number after it is an error, not a permanent pairing.
    p.seconds = whole(text.substr(colon + 1), std::int64_t{1} << 40);
    if (!p.seconds) return std::unexpected(fmt::format("bad grant in `{}`", text));
  }
  return p;
}

std::expected<TestHostOptions, std::string> parse_options(std::span<const std::string_view> args) {
  TestHostOptions o;
  bool have_data = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--no-pairing") {
      o.pairing_enabled = false;
      continue;
    }
    if (arg == "--no-receive-files") {
      o.receive_files = false;
      continue;
    }
    // Checked before the name is, so an unknown option in last place is also reported as needing a
    // value.
    if (i + 1 >= args.size()) return std::unexpected(fmt::format("`{}` needs a value", arg));
    const std::string_view value = args[++i];
    if (arg == "--data") {
      o.data = std::string(value);
      have_data = true;
    } else if (arg == "--port") {
      auto port = whole(value, 65535);
      if (!port) return std::unexpected(fmt::format("bad port `{}`", value));
      o.port = static_cast<std::uint16_t>(*port);
    } else if (arg == "--address") {
      // Only addresses of the test's own: loopback, or one it gave its network namespace.
      o.address = std::string(value);
    } else if (arg == "--name") {
      o.name = std::string(value);
    } else if (arg == "--downloads") {
      o.downloads = std::string(value);
    } else if (arg == "--consent") {
      auto consent = parse_consent(value);
      if (!consent) return std::unexpected(consent.error());
      o.consent = *consent;
    } else if (arg == "--pair") {
      auto paired = parse_pre_paired(value);
      if (!paired) return std::unexpected(paired.error());
      o.paired.push_back(std::move(*paired));
    } else if (arg == "--fps") {
      auto fps = whole(value, 1000000);
      // whole() lets 0 through, so it is refused here.
      if (!fps || *fps == 0) return std::unexpected(fmt::format("bad frame rate `{}`", value));
      o.fps = static_cast<double>(*fps);
    } else if (arg == "--stream-error") {
      o.stream_error = std::string(value);
    } else {
      return std::unexpected(fmt::format("unknown option `{}`", arg));
    }
  }
  if (!have_data) return std::unexpected(std::string("--data DIR is required"));
  return o;
}

}  // namespace pellux::e2e
