// The JSON message records, one per message kind (kind.h). Members follow the wire keys in
// order; the wire key of each member is noted where its C++ name differs from it in more than
// letter case. An std::optional member is an optional field: it is left out (or, for Signal,
// written as null) when empty, and null on input counts as absent.
//
// Integer members have the C++ type of their wire range: std::int64_t for a plain integer,
// std::uint32_t for 0..4,294,967,295, std::uint16_t for 0..65,535, std::uint64_t for
// 0..2^64-1. Number members are double. Bytes members travel as standard Base64.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/bytes.h"
#include "msg/file_records.h"

namespace pellux::proto {

enum class Codec { Hevc, H264 };  // wire texts "hevc", "h264"

// ---- client to host ---------------------------------------------------------------------

struct ClientHello {          // kind 1
  std::string device_name{};  // deviceName
  std::string model{};
  std::int64_t protocol_version = 0;  // protocolVersion; read, not checked
  bool operator==(const ClientHello&) const = default;
};

struct PairRequest {          // kind 3
  std::string device_name{};  // deviceName
  std::string model{};
  std::optional<std::uint32_t> grant_minutes{};  // grantMinutes: asked length of remote help
  bool operator==(const PairRequest&) const = default;
};

struct VirtualDisplayRequest {  // inside StreamConfig
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string name{};
  bool operator==(const VirtualDisplayRequest&) const = default;
};

struct StreamConfig {           // kind 10
  std::int64_t max_width = 0;   // maxWidth
  std::int64_t max_height = 0;  // maxHeight
  std::int64_t fps = 0;
  std::int64_t bitrate_kbps = 0;  // bitrateKbps
  Codec codec = Codec::Hevc;
  bool adaptive_bitrate = false;  // adaptiveBitrate
  bool audio = false;
  std::optional<std::int64_t> start_bitrate_kbps{};        // startBitrateKbps
  std::optional<VirtualDisplayRequest> virtual_display{};  // virtualDisplay
  std::optional<std::uint32_t> display_id{};               // displayID
  bool operator==(const StreamConfig&) const = default;
};

struct BitrateUpdate {            // kind 15
  std::int64_t bitrate_kbps = 0;  // bitrateKbps
  bool adaptive = false;
  bool operator==(const BitrateUpdate&) const = default;
};

struct ClientStats {  // kind 53
  double fps = 0;
  double rtt_ms = 0;  // rttMs
  bool operator==(const ClientStats&) const = default;
};

struct ClipboardMessage {  // kind 40, both directions
  std::string text{};
  bool operator==(const ClipboardMessage&) const = default;
};

struct WakeRequest {  // kind 46
  // macAddresses: each six hexadecimal pairs separated by ":" or "-"; checked by the
  // wake-on-LAN sender, not here.
  std::vector<std::string> mac_addresses{};
  bool operator==(const WakeRequest&) const = default;
};

// AiRequest.kind values the host acts on. The record keeps the text as sent, because a
// request of any other kind still parses and is answered with an error (automation channel).
enum class AiKind { Hello, Goodbye, UiTree, Displays, Screenshot };

struct AiRequest {      // kind 60
  std::int64_t id = 0;  // echoed in the AiResponse
  std::string kind{};   // "hello", "goodbye", "uiTree", "displays", "screenshot"
  std::optional<std::uint32_t> display_id{};  // displayID
  std::optional<std::int64_t> max_size{};     // maxSize
  std::optional<std::string> agent_name{};    // agentName
  bool operator==(const AiRequest&) const = default;
};

// InputEvent (kind 30): an externally tagged union. On the wire each variant is an object
// {"<tag>": {fields}} except ReleaseAll, which is the bare string "releaseAll".
namespace input {
struct MoveTo {  // "moveTo": absolute pointer position
  double x = 0;
  double y = 0;
  bool operator==(const MoveTo&) const = default;
};
struct MoveBy {  // "moveBy": relative pointer motion
  double dx = 0;
  double dy = 0;
  bool operator==(const MoveBy&) const = default;
};
struct Button {             // "button": the ButtonPayload {"_0": button number, "down"}
  std::int64_t button = 0;  // _0
  bool down = false;
  bool operator==(const Button&) const = default;
};
struct Scroll {  // "scroll": scroll gesture
  double dx = 0;
  double dy = 0;
  std::int64_t phase = 0;
  bool operator==(const Scroll&) const = default;
};
struct Key {  // "key": key press or release by USB HID usage
  std::uint16_t hid = 0;
  bool down = false;
  bool operator==(const Key&) const = default;
};
struct Text {          // "text": {"_0": text to type}
  std::string text{};  // _0
  bool operator==(const Text&) const = default;
};
struct Magnify {    // "magnify": {"_0": pinch magnification step}
  double step = 0;  // _0
  bool operator==(const Magnify&) const = default;
};
struct ReleaseAll {  // "releaseAll": release every pressed key and button
  bool operator==(const ReleaseAll&) const = default;
};
}  // namespace input

using InputEvent = std::variant<input::MoveTo, input::MoveBy, input::Button, input::Scroll,
                                input::Key, input::Text, input::Magnify, input::ReleaseAll>;

// Kind 54, both directions, and the line format of the direct peer. The host writes all six
// fields, null for the absent ones. is_valid (signal_rules.h) decides whether one is used.
struct Signal {
  std::string session{};                // the direct-connection attempt
  std::optional<std::string> family{};  // "ipv4", "ipv6" or absent
  std::string kind{};                   // "offer", "answer", "candidate"
  std::string sdp{};                    // SDP text, or the candidate line
  std::optional<std::string> mid{};
  std::optional<std::uint16_t> line{};  // media line index
  bool operator==(const Signal&) const = default;
};

// Kind 55. The Base64 members stay text here: the tunnel supervisor decodes them and owns the
// error texts of a bad one.
struct VpnSignal {
  std::string action{};
  std::string request_id{};  // requestID
  std::optional<std::string> code{};
  std::optional<std::string> challenge{};              // Base64 of 32 bytes
  std::optional<std::string> wire_guard_public_key{};  // wireGuardPublicKey, Base64 of 32 bytes
  std::optional<std::string> endpoint_address{};       // endpointAddress, IP address text
  std::optional<std::uint16_t> endpoint_port{};        // endpointPort
  std::optional<std::string> local_address{};          // localAddress
  std::optional<std::string> peer_address{};           // peerAddress
  std::optional<std::int64_t> expires_at{};            // expiresAt, seconds since 1970 UTC
  std::optional<std::string> signature{};              // Base64
  std::optional<std::string> signed_offer{};           // signedOffer, Base64 of the signed offer
  bool operator==(const VpnSignal&) const = default;
};

// ---- host to client ---------------------------------------------------------------------

struct DisplayInfo {     // in HostHello, StreamInfo and AiResponse
  std::uint32_t id = 0;  // adapter index * 256 + output index
  std::string name{};
  std::int64_t pixel_width = 0;   // pixelWidth
  std::int64_t pixel_height = 0;  // pixelHeight
  double point_width = 0;         // pointWidth
  double point_height = 0;        // pointHeight
  double refresh_rate = 0;        // refreshRate, Hz
  bool is_main = false;           // isMain
  bool operator==(const DisplayInfo&) const = default;
};

struct HostHello {        // kind 2
  std::string name{};     // the computer's name
  std::string host_id{};  // hostID: the twelve host ID digits
  std::string os{};
  bool authorized = false;
  std::vector<DisplayInfo> displays{};
  std::int64_t protocol_version = 2;  // protocolVersion
  std::vector<std::string> capabilities{};
  std::optional<std::vector<std::string>> addresses{};      // left out when unknown
  std::optional<std::vector<std::string>> mac_addresses{};  // macAddresses, left out when unknown
  bool operator==(const HostHello&) const = default;
};

struct StatusReply {  // kind 4
  bool ok = false;
  std::optional<std::string> message{};
  std::optional<std::string> code{};  // machine code such as "lan_only", "pairing_busy"
  bool operator==(const StatusReply&) const = default;
};

struct ErrorReply {  // kind 99
  std::string message{};
  std::optional<std::string> code{};
  std::optional<std::string> detail{};
  bool operator==(const ErrorReply&) const = default;
};

struct StreamInfo {  // kind 12
  DisplayInfo display{};
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t fps = 0;
  Codec codec = Codec::Hevc;
  bool operator==(const StreamInfo&) const = default;
};

struct StreamCounters {             // kind 52
  std::int64_t bitrate_kbps = 0;    // bitrateKbps
  double encode_fps = 0;            // encodeFps
  std::int64_t skipped_frames = 0;  // skippedFrames
  bool operator==(const StreamCounters&) const = default;
};

struct CursorImage {  // kind 20
  Bytes png{};        // a PNG image of the cursor
  double width = 0;
  double height = 0;
  double hot_x = 0;  // hotX
  double hot_y = 0;  // hotY
  bool operator==(const CursorImage&) const = default;
};

struct CursorState {  // kind 21
  double x = 0;       // normalised position
  double y = 0;
  bool visible = false;
  bool operator==(const CursorState&) const = default;
};

struct UiNode {  // the automation channel's user-interface tree
  std::string role{};
  std::optional<std::string> title{};
  std::optional<std::string> value{};
  std::optional<std::array<double, 4>> frame{};  // x, y, width, height
  std::vector<UiNode> children{};
  bool operator==(const UiNode&) const = default;
};

struct AiResponse {     // kind 61
  std::int64_t id = 0;  // from the request
  bool ok = false;
  std::optional<std::string> error{};
  std::optional<Bytes> png{};            // a PNG screenshot
  std::optional<double> point_width{};   // pointWidth
  std::optional<double> point_height{};  // pointHeight
  std::optional<std::string> app{};      // the foreground application
  std::optional<std::vector<DisplayInfo>> displays{};
  std::optional<UiNode> tree{};
  bool operator==(const AiResponse&) const = default;
};

}  // namespace pellux::proto
