#include "input_script.h"

#include <charconv>
#include <functional>
#include <cmath>

#include <fmt/format.h>

#include "msg/codec.h"

namespace pellux::client {
namespace {

using namespace proto::input;

constexpr std::string_view kSpace = " \t";

std::string_view trim(std::string_view s) {
  const auto begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> words;
  while (!(s = trim(s)).empty()) {
    const auto end = std::min(s.find_first_of(kSpace), s.size());
    words.push_back(s.substr(0, end));
    s.remove_prefix(end);
  }
  return words;
}

std::optional<double> number(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<unsigned long> whole(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return std::nullopt;
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> button_number(std::string_view text) {
  if (text == "left") return 0;
  if (text == "right") return 1;
  if (text == "middle") return 2;
  auto n = whole(text);
  if (!n || *n > 255) return std::nullopt;
  return static_cast<std::int64_t>(*n);
}

using Steps = std::vector<ScriptStep>;

// One step holding an event. Built in place: g++ 12 warns falsely about an uninitialised
// string when a variant holding a variant is made from a temporary.
template <class Event>
void add_event(Steps& steps, Event event) {
  steps.emplace_back(std::in_place_type<proto::InputEvent>, std::in_place_type<Event>,
                     std::move(event));
}

template <class Event>
Steps one_event(Event event) {
  Steps steps;
  add_event(steps, std::move(event));
  return steps;
}
using Result = std::expected<Steps, std::string>;

Result fail(std::string text) { return std::unexpected(std::move(text)); }

Result pair_of_numbers(const std::vector<std::string_view>& w, std::string_view usage,
                       double low, double high,
                       const std::function<proto::InputEvent(double, double)>& make) {
  std::optional<double> a, b;
  if (w.size() == 3) {
    a = number(w[1]);
    b = number(w[2]);
  }
  if (!a || !b || *a < low || *a > high || *b < low || *b > high) return fail(std::string(usage));
  Steps steps;
  steps.emplace_back(std::in_place_type<proto::InputEvent>, make(*a, *b));
  return steps;
}

Result button_events(const std::vector<std::string_view>& w, bool press, bool release) {
  const bool optional_button = press && release;  // click defaults to the left button
  std::optional<std::int64_t> b;
  if (w.size() == 2) {
    b = button_number(w[1]);
  } else if (w.size() == 1 && optional_button) {
    b = 0;
  }
  if (!b) {
    return fail(fmt::format("{} takes {}BUTTON: left, right, middle or a number from 0 to 255",
                            w[0], optional_button ? "an optional " : ""));
  }
  Steps steps;
  if (press) add_event(steps, Button{*b, true});
  if (release) add_event(steps, Button{*b, false});
  return steps;
}

Result key_events(const std::vector<std::string_view>& w, bool press, bool release) {
  std::optional<unsigned long> hid;
  if (w.size() == 2) hid = whole(w[1]);
  if (!hid || *hid > 0xFFFF) {
    return fail(fmt::format("{} takes a USB HID usage from 0 to 65535 (decimal or 0x hex)", w[0]));
  }
  const auto usage = static_cast<std::uint16_t>(*hid);
  Steps steps;
  if (press) add_event(steps, Key{usage, true});
  if (release) add_event(steps, Key{usage, false});
  return steps;
}

}  // namespace

std::expected<std::vector<ScriptStep>, std::string> parse_script_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::string_view content = trim(line);
  if (content.empty() || content.starts_with('#')) return Steps{};

  // The wire form: an object, a positional array or the bare string "releaseAll".
  if (content.starts_with('{') || content.starts_with('[') || content.starts_with('"')) {
    auto event = proto::parse<proto::InputEvent>(content);
    if (!event) return fail(event.error());
    Steps steps;
    steps.emplace_back(std::in_place_type<proto::InputEvent>, std::move(*event));
    return steps;
  }

  const std::vector<std::string_view> w = words_of(content);
  const std::string_view command = w[0];
  if (command == "move") {
    return pair_of_numbers(w, "move takes X and Y from 0 to 1", 0, 1,
                           [](double x, double y) { return proto::InputEvent{MoveTo{x, y}}; });
  }
  if (command == "moveby") {
    return pair_of_numbers(w, "moveby takes DX and DY in pixels", -HUGE_VAL, HUGE_VAL,
                           [](double x, double y) { return proto::InputEvent{MoveBy{x, y}}; });
  }
  if (command == "scroll") {
    return pair_of_numbers(w, "scroll takes DX and DY", -HUGE_VAL, HUGE_VAL, [](double x, double y) {
      return proto::InputEvent{Scroll{x, y, 0}};
    });
  }
  if (command == "click") return button_events(w, true, true);
  if (command == "down") return button_events(w, true, false);
  if (command == "up") return button_events(w, false, true);
  if (command == "key") return key_events(w, true, true);
  if (command == "keydown") return key_events(w, true, false);
  if (command == "keyup") return key_events(w, false, true);
  if (command == "type") {
    // The text is the rest of the line after one separator, spaces inside and at its end
    // kept: "type  a " types " a ".
    std::string_view rest = line.substr(line.find("type") + 4);
    if (!rest.empty()) rest.remove_prefix(1);
    if (rest.empty()) return fail("type takes TEXT");
    return one_event(Text{std::string(rest)});
  }
  if (command == "release") {
    if (w.size() != 1) return fail("release takes nothing");
    return one_event(ReleaseAll{});
  }
  if (command == "sleep") {
    std::optional<unsigned long> ms;
    if (w.size() == 2 && !w[1].starts_with("0x")) ms = whole(w[1]);
    if (!ms || std::chrono::milliseconds(*ms) > kMaxScriptSleep) {
      return fail(fmt::format("sleep takes MS, a whole number of milliseconds up to {}",
                              kMaxScriptSleep.count()));
    }
    return Steps{ScriptSleep{std::chrono::milliseconds(*ms)}};
  }
  return fail(fmt::format(
      "unknown command `{}` (move, moveby, click, down, up, scroll, key, keydown, keyup, type, "
      "release, sleep, or a JSON InputEvent)",
      command));
}

}  // namespace pellux::client
