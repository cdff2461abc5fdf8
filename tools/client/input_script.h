// The input command's lines: either one InputEvent in its wire form (a JSON object, or the
// string "releaseAll"), or one line of a small script language:
//
//   move X Y        pointer to X, Y, fractions of the streamed display (0 0 top left, 1 1
//                   bottom right)
//   moveby DX DY    pointer moved by DX, DY pixels
//   click [BUTTON]  press and release BUTTON (default left)
//   down BUTTON     press BUTTON;  up BUTTON: release it
//   scroll DX DY    scroll by DX, DY (the host turns 50 units into one wheel notch)
//   key HID         press and release the key with USB HID usage HID (decimal or 0x hex)
//   keydown HID     press it;  keyup HID: release it (for shortcuts: keydown 0xE0, key 6,
//                   keyup 0xE0 is Ctrl+C)
//   type TEXT       type TEXT (the rest of the line, as it stands)
//   release         release every pressed key and button
//   sleep MS        wait MS milliseconds before the next line
//
// BUTTON is left, right, middle or a button number (0 left, 1 right, other numbers middle).
// Blank lines and lines starting with "#" are skipped; a trailing "\r" is ignored.
// Pure text handling: the input command sends what this returns.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "msg/records.h"

namespace pellux::client {

struct ScriptSleep {
  std::chrono::milliseconds duration{0};
  bool operator==(const ScriptSleep&) const = default;
};

using ScriptStep = std::variant<proto::InputEvent, ScriptSleep>;

inline constexpr std::chrono::milliseconds kMaxScriptSleep = std::chrono::minutes(10);

// The steps of one line, in order (click and key give two events); nothing for a blank or
// comment line. The error names the fault without the line number, e.g. "unknown command
// `jump`", "move takes X and Y from 0 to 1", "unknown variant `wheel`, expected ...".
std::expected<std::vector<ScriptStep>, std::string> parse_script_line(std::string_view line);

}  // namespace pellux::client
