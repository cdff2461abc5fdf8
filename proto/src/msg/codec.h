// JSON reading and writing of the message records (records.h).
//
// Reading is strict and never throws: UTF-8 JSON text holding one value and nothing after it
// but white space; keys are case-sensitive; unknown keys are ignored; a repeated key, a
// missing required key, a wrong type, an integer out of its range or with a fraction, an
// unknown enumeration text and a syntax error each give one short English text, e.g.
//   "duplicate field `deviceName`", "missing field `audio`",
//   "unknown variant `vp9`, expected `hevc` or `h264`",
//   "invalid type: string \"x\", expected i64", "invalid value: integer `-1`, expected u32",
//   "trailing characters", "EOF while parsing an object".
// null counts as absent for optional fields. A record may also be sent as a JSON array of
// its fields in order (trailing optional fields may be left off). Containers nest at most
// kMaxJsonDepth deep, so hostile input cannot exhaust the stack.
//
// Writing never fails: compact JSON with the fields in order and empty optional fields left
// out (Signal writes them as null). Numbers that are not finite are written as null; an
// integral number is written with ".0" (1920.0) so it reads as a number, not an integer.
// Invalid UTF-8 in a string is written as U+FFFD.
//
// parse<T> is defined for every record type of records.h and InputEvent; calling it with any
// other type fails to link.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "msg/records.h"

namespace pellux::proto {

inline constexpr std::size_t kMaxJsonDepth = 128;

template <class T>
std::expected<T, std::string> parse(std::string_view json);

template <class T>
std::expected<T, std::string> parse(ByteView payload) {
  return parse<T>(as_text(payload));
}

std::string to_json(const ClientHello& v);
std::string to_json(const PairRequest& v);
std::string to_json(const VirtualDisplayRequest& v);
std::string to_json(const StreamConfig& v);
std::string to_json(const BitrateUpdate& v);
std::string to_json(const ClientStats& v);
std::string to_json(const ClipboardMessage& v);
std::string to_json(const WakeRequest& v);
std::string to_json(const FileOffer& v);
std::string to_json(const FileDone& v);
std::string to_json(const AiRequest& v);
std::string to_json(const InputEvent& v);
std::string to_json(const Signal& v);
std::string to_json(const VpnSignal& v);
std::string to_json(const DisplayInfo& v);
std::string to_json(const HostHello& v);
std::string to_json(const StatusReply& v);
std::string to_json(const ErrorReply& v);
std::string to_json(const StreamInfo& v);
std::string to_json(const StreamCounters& v);
std::string to_json(const CursorImage& v);
std::string to_json(const CursorState& v);
std::string to_json(const FileResult& v);
std::string to_json(const UiNode& v);
std::string to_json(const AiResponse& v);

// The wire names of the enumerations, and their strict reading with the unknown-variant text
// ("unknown variant `click`, expected one of `hello`, `goodbye`, `uiTree`, `displays`,
// `screenshot`").
std::string_view codec_name(Codec c);
std::string_view ai_kind_name(AiKind k);
std::expected<AiKind, std::string> parse_ai_kind(std::string_view text);

}  // namespace pellux::proto
