// The command line of pellux-client, read by hand:
//
//   pellux-client help
//   pellux-client hello HOST[:PORT] [--name NAME]
//   pellux-client ping HOST[:PORT] [--size N] [--count N]
//   pellux-client selftest
//   pellux-client pair HOST[:PORT] [--name NAME] [--grant MINUTES]
//   pellux-client stream HOST[:PORT] --out FILE.h264|.hevc [--codec h264|hevc] [--fps N]
//                 [--bitrate KBPS] [--fixed-bitrate] [--max WxH] [--display ID]
//                 [--audio FILE.wav] [--cursor FILE] [--seconds N] [--frames N]
//                 [--key-frame-after S] [--bitrate-after S:KBPS]...
//   pellux-client input HOST[:PORT] [FILE|-]
//   pellux-client send-file HOST[:PORT] PATH [--as NAME]
//   pellux-client clip get HOST[:PORT] [--png FILE]
//   pellux-client clip set HOST[:PORT] TEXT|-|--png FILE
//   pellux-client ai displays|screenshot|uitree HOST[:PORT] [--display ID] [--max-size N]
//                 [--out FILE.png] [--agent NAME]
//   pellux-client wake HOST[:PORT] MAC...
//   pellux-client forget HOST[:PORT]
//
// Every command also takes --config DIR and --timeout SECONDS; the commands that need an
// authorized session (stream, input, send-file, clip, ai, wake) also take --direct and
// --direct-peer PATH (direct_path.h). Options may stand anywhere,
// as "--opt VALUE" or "--opt=VALUE"; "--" ends the options (for a TEXT that starts with
// "--"). Pure text handling; running the commands is commands.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "endpoint.h"
#include "msg/records.h"

namespace pellux::client {

enum class Command { Help, Hello, Ping, Selftest, Pair, Stream, Input, SendFile, Clip, Ai, Wake, Tunnel,
                     Forget };
enum class ClipAction { Get, Set };
enum class AiAction { Displays, Screenshot, UiTree };

struct BitrateChange {
  std::chrono::milliseconds after{0};  // since the stream started
  std::int64_t kbps = 0;
  bool operator==(const BitrateChange&) const = default;
};

struct StreamOptions {
  std::filesystem::path out;  // the elementary stream
  proto::Codec codec = proto::Codec::H264;  // --codec, else from the extension of --out
  std::int64_t fps = 60;
  std::int64_t bitrate_kbps = 8000;
  bool adaptive = true;  // --fixed-bitrate clears it
  std::int64_t max_width = 1920;
  std::int64_t max_height = 1080;
  std::optional<std::uint32_t> display_id;
  std::optional<std::filesystem::path> audio;  // the WAV file; also asks the host for audio
  std::optional<std::filesystem::path> cursor;  // --cursor: a line per cursor message
  std::optional<std::chrono::milliseconds> duration;  // --seconds
  std::optional<std::uint64_t> frames;                // --frames
  std::optional<std::chrono::milliseconds> key_frame_after;
  std::vector<BitrateChange> bitrate_changes;  // --bitrate-after, in order of time
};

struct CommandLine {
  Command command = Command::Help;
  std::optional<Endpoint> target;                    // every command but help and selftest
  std::optional<std::filesystem::path> config_dir;   // --config: this command only
  std::optional<std::chrono::milliseconds> timeout;  // --timeout: every wait
  std::optional<std::string> name;                   // --name (hello, pair)
  std::size_t ping_size = 32;                        // --size (ping), 0 to 256 bytes
  unsigned ping_count = 4;                           // --count (ping)
  std::optional<std::uint32_t> grant_minutes;        // --grant (pair)
  StreamOptions stream;                              // stream
  std::string input_source = "-";                    // input: a file, or "-" for stdin
  std::filesystem::path send_path;                   // send-file
  std::optional<std::string> send_as;                // --as (send-file)
  ClipAction clip_action = ClipAction::Get;
  std::optional<std::string> clip_text;              // clip set TEXT ("-": standard input)
  std::optional<std::filesystem::path> png;          // --png (clip)
  AiAction ai_action = AiAction::Displays;
  std::optional<std::uint32_t> display_id;           // --display (ai)
  std::optional<std::int64_t> max_size;              // --max-size (ai)
  std::optional<std::filesystem::path> out;          // --out (ai screenshot)
  std::optional<std::string> agent;                  // --agent (ai)
  std::vector<std::string> macs;                     // wake
  bool direct = false;                               // --direct: over a WebRTC data channel
  std::optional<std::filesystem::path> direct_peer;  // --direct-peer: the helper to run
  std::string wg_key;                                // --wg-key (tunnel): Base64 of 32 bytes
  std::vector<Endpoint> candidates;                  // --candidate (tunnel), in the given order
};

// `args` without the program name. Errors are one line, e.g. "unknown option `--sise`",
// "`ping` needs HOST[:PORT]", "--size must be a whole number from 0 to 256",
// "`stream` needs --out FILE.h264 or FILE.hevc".
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args);

// Six pairs of hexadecimal digits separated by ":" or "-", the form the protocol gives for
// wake-on-LAN requests (hosts read a little more, such as single digits).
bool is_mac_address(std::string_view text);

// The text of `pellux-client help`.
std::string usage_text();

}  // namespace pellux::client
