// The lines `pellux-client stream --cursor FILE` writes for the host's cursor messages, one
// per message, so a person or a script can follow the pointer without decoding JSON:
//
//   shape 24x16 hot 3,5 png 219 bytes     CursorImage (kind 20): size, hot spot, PNG length
//   position 0.2500 0.5000 visible        CursorState (kind 21): fractions of the display
//   position 1.0000 0.5000 hidden         (four decimals; the host sends changes > 0.0001)
//
// Pure text handling: the stream command writes what this returns.
#pragma once

#include <expected>
#include <string>

#include "frame/frame_reader.h"

namespace pellux::client {

// The line for a message of kind 20 or 21, without its line end. Errors: "unreadable
// cursor image: …", "unreadable cursor state: …", "not a cursor message (kind N)".
std::expected<std::string, std::string> cursor_line(const proto::Message& message);

}  // namespace pellux::client
