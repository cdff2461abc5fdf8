#include "cli.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <cmath>

#include <fmt/format.h>

#include "common/encoding.h"
#include "connection.h"
#include "relay_road.h"
#include "tunnel_offer.h"
#include "msg/codec.h"

namespace pellux::client {
namespace {

inline constexpr unsigned kMaxPingCount = 1'000'000;
inline constexpr double kMaxTimeoutSeconds = 86'400;
inline constexpr std::int64_t kMaxFps = 240;
inline constexpr std::int64_t kMaxBitrateKbps = 1'000'000;
inline constexpr std::int64_t kMaxDimension = 16'384;
inline constexpr std::int64_t kMaxScreenshotSize = 65'535;

constexpr unsigned bit(Command c) { return 1u << static_cast<unsigned>(c); }
constexpr unsigned kEveryCommand = ~0u;
// The commands that run over an authorized session, which --direct can carry.
constexpr unsigned kSessionCommands = bit(Command::Stream) | bit(Command::Input) | bit(Command::SendFile) |
                                      bit(Command::Clip) | bit(Command::Ai) | bit(Command::Wake);

struct OptionSpec {
  std::string_view name;
  bool takes_value;
  unsigned commands;  // bit() of each command that accepts it
};

constexpr OptionSpec kOptions[] = {
    {"--config", true, kEveryCommand},
    {"--timeout", true, kEveryCommand},
    {"--relay", true, kEveryCommand & ~bit(Command::Selftest)},
    {"--host-id", true, kEveryCommand & ~bit(Command::Selftest)},
    {"--name", true, bit(Command::Hello) | bit(Command::Pair)},
    {"--size", true, bit(Command::Ping)},
    {"--count", true, bit(Command::Ping)},
    {"--grant", true, bit(Command::Pair)},
    {"--out", true, bit(Command::Stream) | bit(Command::Ai)},
    {"--codec", true, bit(Command::Stream)},
    {"--fps", true, bit(Command::Stream)},
    {"--bitrate", true, bit(Command::Stream)},
    {"--fixed-bitrate", false, bit(Command::Stream)},
    {"--max", true, bit(Command::Stream)},
    {"--display", true, bit(Command::Stream) | bit(Command::Ai)},
    {"--audio", true, bit(Command::Stream)},
    {"--cursor", true, bit(Command::Stream)},
    {"--seconds", true, bit(Command::Stream)},
    {"--frames", true, bit(Command::Stream)},
    {"--key-frame-after", true, bit(Command::Stream)},
    {"--bitrate-after", true, bit(Command::Stream)},
    {"--as", true, bit(Command::SendFile)},
    {"--png", true, bit(Command::Clip)},
    {"--max-size", true, bit(Command::Ai)},
    {"--agent", true, bit(Command::Ai)},
    {"--direct", false, kSessionCommands},
    {"--direct-peer", true, kSessionCommands},
    {"--wg-key", true, bit(Command::Tunnel)},
    {"--candidate", true, bit(Command::Tunnel)},
};

const OptionSpec* find_option(std::string_view name) {
  for (const OptionSpec& option_def : kOptions) {
    if (option_def.name == name) return &option_def;
  }
  return nullptr;
}

struct CommandWord {
  std::string_view word;
  Command command;
};

constexpr CommandWord kCommands[] = {
    {"help", Command::Help},         {"hello", Command::Hello},
    {"ping", Command::Ping},         {"selftest", Command::Selftest},
    {"pair", Command::Pair},         {"stream", Command::Stream},
    {"input", Command::Input},       {"send-file", Command::SendFile},
    {"clip", Command::Clip},         {"ai", Command::Ai},
    {"wake", Command::Wake},         {"tunnel", Command::Tunnel},
    {"forget", Command::Forget},
};

std::optional<Command> command_named(std::string_view word) {
  for (const auto& c : kCommands) {
    if (c.word == word) return c.command;
  }
  return std::nullopt;
}

std::string_view command_word(Command command) {
  for (const auto& c : kCommands) {
    if (c.command == command) return c.word;
  }
  return "help";
}

// Digits only: from_chars alone would stop at the first junk character.
std::optional<unsigned long long> whole_number(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> whole_in(std::string_view text, std::int64_t low, std::int64_t high) {
  auto n = whole_number(text);
  if (!n || *n < static_cast<unsigned long long>(low) || *n > static_cast<unsigned long long>(high)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*n);
}

std::optional<std::chrono::milliseconds> seconds(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos) {
    return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || !(value > 0) ||
      value > kMaxTimeoutSeconds) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(value * 1000)));
}

std::optional<proto::Codec> codec_named(std::string_view text) {
  if (text == "h264") return proto::Codec::H264;
  if (text == "hevc") return proto::Codec::Hevc;
  return std::nullopt;
}

// The codec an output file name asks for by its extension.
std::optional<proto::Codec> codec_of_file(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".h264" || ext == ".264" || ext == ".avc") return proto::Codec::H264;
  if (ext == ".hevc" || ext == ".h265" || ext == ".265") return proto::Codec::Hevc;
  return std::nullopt;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

struct GivenOption {
  const OptionSpec* option_def;
  std::string_view value;
};

using Error = std::unexpected<std::string>;

Error error(std::string text) { return Error(std::move(text)); }

// Applies one option whose command has been checked. Stream-only values land in `line.stream`.
std::expected<void, std::string> apply(CommandLine& line, const GivenOption& given) {
  const std::string_view option = given.option_def->name;
  const std::string_view value = given.value;
  StreamOptions& s = line.stream;
  if (option == "--config") {
    if (value.empty()) return error("--config needs a folder");
    line.config_dir = std::filesystem::path(std::string(value));
  } else if (option == "--timeout") {
    line.timeout = seconds(value);
    if (!line.timeout) {
      return error(fmt::format("--timeout must be a number of seconds above 0 and at most {:g}",
                               kMaxTimeoutSeconds));
    }
  } else if (option == "--relay" || option == "--host-id") {
    // Read with HOST, in relay_target.
  } else if (option == "--direct") {
    line.direct = true;
  } else if (option == "--direct-peer") {
    if (value.empty()) return error("--direct-peer needs a program");
    line.direct_peer = std::filesystem::path(std::string(value));
  } else if (option == "--name") {
    if (value.empty()) return error("--name needs a device name");
    line.name = std::string(value);
  } else if (option == "--size") {
    auto n = whole_in(value, 0, kMaxPingSize);
    if (!n) return error(fmt::format("--size must be a whole number from 0 to {}", kMaxPingSize));
    line.ping_size = static_cast<std::size_t>(*n);
  } else if (option == "--count") {
    auto n = whole_in(value, 1, kMaxPingCount);
    if (!n) return error(fmt::format("--count must be a whole number from 1 to {}", kMaxPingCount));
    line.ping_count = static_cast<unsigned>(*n);
  } else if (option == "--grant") {
    auto n = whole_in(value, 1, 0xFFFF'FFFF);
    if (!n) return error("--grant must be a whole number of minutes from 1 to 4294967295");
    line.grant_minutes = static_cast<std::uint32_t>(*n);
  } else if (option == "--out") {
    if (value.empty()) return error("--out needs a file name");
    line.out = std::filesystem::path(std::string(value));
    s.out = *line.out;
  } else if (option == "--codec") {
    auto codec = codec_named(value);
    if (!codec) return error(fmt::format("--codec must be h264 or hevc, not `{}`", value));
    s.codec = *codec;
  } else if (option == "--fps") {
    auto n = whole_in(value, 1, kMaxFps);
    if (!n) return error(fmt::format("--fps must be a whole number from 1 to {}", kMaxFps));
    s.fps = *n;
  } else if (option == "--bitrate") {
    auto n = whole_in(value, 1, kMaxBitrateKbps);
    if (!n) return error(fmt::format("--bitrate must be kbit/s from 1 to {}", kMaxBitrateKbps));
    s.bitrate_kbps = *n;
  } else if (option == "--fixed-bitrate") {
    s.adaptive = false;
  } else if (option == "--max") {
    const auto x = value.find('x');
    std::optional<std::int64_t> w, h;
    if (x != std::string_view::npos) {
      w = whole_in(value.substr(0, x), 1, kMaxDimension);
      h = whole_in(value.substr(x + 1), 1, kMaxDimension);
    }
    if (!w || !h) {
      return error(fmt::format("--max must be WIDTHxHEIGHT, each 1 to {} (e.g. 1920x1080)",
                               kMaxDimension));
    }
    s.max_width = *w;
    s.max_height = *h;
  } else if (option == "--display") {
    auto n = whole_in(value, 0, 0xFFFF'FFFF);
    if (!n) return error("--display must be a display id from the host's hello");
    line.display_id = static_cast<std::uint32_t>(*n);
    s.display_id = line.display_id;
  } else if (option == "--audio") {
    if (value.empty()) return error("--audio needs a file name");
    s.audio = std::filesystem::path(std::string(value));
  } else if (option == "--cursor") {
    if (value.empty()) return error("--cursor needs a file name");
    s.cursor = std::filesystem::path(std::string(value));
  } else if (option == "--seconds") {
    s.duration = seconds(value);
    if (!s.duration) return error("--seconds must be a number of seconds above 0");
  } else if (option == "--frames") {
    auto n = whole_in(value, 1, std::numeric_limits<std::int64_t>::max());
    if (!n) return error("--frames must be a whole number above 0");
    s.frames = static_cast<std::uint64_t>(*n);
  } else if (option == "--key-frame-after") {
    s.key_frame_after = seconds(value);
    if (!s.key_frame_after) return error("--key-frame-after must be a number of seconds above 0");
  } else if (option == "--bitrate-after") {
    const auto colon = value.find(':');
    std::optional<std::chrono::milliseconds> after;
    std::optional<std::int64_t> kbps;
    if (colon != std::string_view::npos) {
      after = seconds(value.substr(0, colon));
      kbps = whole_in(value.substr(colon + 1), 1, kMaxBitrateKbps);
    }
    if (!after || !kbps) {
      return error("--bitrate-after must be SECONDS:KBPS (e.g. 5:2000)");
    }
    s.bitrate_changes.push_back({*after, *kbps});
  } else if (option == "--as") {
    if (value.empty()) return error("--as needs a file name");
    line.send_as = std::string(value);
  } else if (option == "--png") {
    if (value.empty()) return error("--png needs a file name");
    line.png = std::filesystem::path(std::string(value));
  } else if (option == "--max-size") {
    auto n = whole_in(value, 1, kMaxScreenshotSize);
    if (!n) {
      return error(fmt::format("--max-size must be a whole number of pixels from 1 to {}",
                               kMaxScreenshotSize));
    }
    line.max_size = *n;
  } else if (option == "--agent") {
    if (value.empty()) return error("--agent needs a name");
    line.agent = std::string(value);
  } else if (option == "--wg-key") {
    const auto key = proto::base64_decode(value);
    if (!key || key->size() != 32) return error("--wg-key must be a WireGuard public key (Base64 of 32 bytes)");
    line.wg_key = std::string(value);
  } else if (option == "--candidate") {
    auto candidate = parse_tunnel_candidate(value);
    if (!candidate) return std::unexpected(candidate.error());
    line.candidates.push_back(std::move(*candidate));
  }
  return {};
}

// The target of --relay HOST[:PORT] --host-id ID.
std::expected<Endpoint, std::string> relay_target(const std::vector<GivenOption>& given) {
  std::optional<std::string_view> relay;
  std::optional<std::string_view> host_id;
  for (const GivenOption& g : given) {
    if (g.option_def->name == "--relay") relay = g.value;
    if (g.option_def->name == "--host-id") host_id = g.value;
  }
  if (!relay) return error("--host-id needs --relay HOST[:PORT]");
  if (!host_id) return error("--relay needs --host-id ID, the host ID the computer shows");
  auto endpoint = parse_relay_endpoint(*relay);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto id = parse_host_id(*host_id);
  if (!id) return std::unexpected(id.error());
  endpoint->relay_host_id = std::move(*id);
  return endpoint;
}

// The checks that involve more than one option or argument.
std::expected<void, std::string> check_combinations(CommandLine& line, std::string_view word,
                                                    const std::vector<GivenOption>& given) {
  auto has = [&](std::string_view name) {
    return std::any_of(given.begin(), given.end(),
                       [&](const GivenOption& g) { return g.option_def->name == name; });
  };
  switch (line.command) {
    case Command::Stream: {
      StreamOptions& s = line.stream;
      if (s.out.empty()) return error("`stream` needs --out FILE.h264 or FILE.hevc");
      const auto by_name = codec_of_file(s.out);
      if (!has("--codec")) {
        if (!by_name) {
          return error("--out must end in .h264 or .hevc, or give --codec h264|hevc");
        }
        s.codec = *by_name;
      } else if (by_name && *by_name != s.codec) {
        return error(fmt::format("--codec {} does not match --out {}", proto::codec_name(s.codec),
                                 s.out.string()));
      }
      std::stable_sort(s.bitrate_changes.begin(), s.bitrate_changes.end(),
                       [](const BitrateChange& a, const BitrateChange& b) { return a.after < b.after; });
      break;
    }
    case Command::Clip:
      if (line.clip_action == ClipAction::Set && !line.clip_text && !line.png) {
        return error("`clip set` needs TEXT, - (standard input) or --png FILE");
      }
      if (line.clip_text && line.png) return error("`clip set` takes TEXT or --png FILE, not both");
      break;
    case Command::Ai:
      if (line.ai_action == AiAction::Screenshot) {
        if (!line.out) return error("`ai screenshot` needs --out FILE.png");
      } else {
        for (const char* only : {"--out", "--display", "--max-size"}) {
          if (has(only)) return error(fmt::format("`{}` takes no {}", word, only));
        }
      }
      break;
    default:
      break;
  }
  return {};
}

}  // namespace

bool is_mac_address(std::string_view text) {
  if (text.size() != 17) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool separator_place = i % 3 == 2;
    if (separator_place ? (text[i] != ':' && text[i] != '-') : !is_hex(text[i])) return false;
  }
  return true;
}

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args) {
  // Help wins over everything else on the line, so "pellux-client stream -h" helps.
  for (std::string_view arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") return CommandLine{};
  }

  std::vector<GivenOption> given;
  std::vector<std::string_view> words;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (options_ended || !arg.starts_with("--")) {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    std::string_view option = arg;
    std::optional<std::string_view> value;
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      option = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const OptionSpec* option_def = find_option(option);
    if (option_def == nullptr) return error(fmt::format("unknown option `{}`", option));
    if (!option_def->takes_value) {
      if (value) return error(fmt::format("option `{}` takes no value", option));
      value = std::string_view{};
    } else if (!value) {
      if (i + 1 >= args.size()) return error(fmt::format("option `{}` needs a value", option));
      value = args[++i];
    }
    given.push_back({option_def, *value});
  }

  CommandLine line;
  if (words.empty()) return line;
  auto command = command_named(words[0]);
  if (!command) return error(fmt::format("unknown command `{}`", words[0]));
  line.command = *command;
  if (line.command == Command::Help) {
    if (words.size() > 1) return error(fmt::format("unexpected argument `{}`", words[1]));
    return line;
  }

  // The action word of `clip` and `ai` comes before HOST.
  std::string word(command_word(line.command));
  std::size_t next = 1;
  if (line.command == Command::Clip || line.command == Command::Ai) {
    const bool clip = line.command == Command::Clip;
    if (words.size() < 2) {
      return error(clip ? "`clip` needs get or set" : "`ai` needs displays, screenshot or uitree");
    }
    const std::string_view action = words[1];
    if (clip && (action == "get" || action == "set")) {
      line.clip_action = action == "get" ? ClipAction::Get : ClipAction::Set;
    } else if (!clip && action == "displays") {
      line.ai_action = AiAction::Displays;
    } else if (!clip && action == "screenshot") {
      line.ai_action = AiAction::Screenshot;
    } else if (!clip && action == "uitree") {
      line.ai_action = AiAction::UiTree;
    } else {
      return error(clip ? fmt::format("unknown clip action `{}` (get or set)", action)
                        : fmt::format("unknown ai request `{}` (displays, screenshot or uitree)",
                                      action));
    }
    word += " " + std::string(action);
    next = 2;
  }

  // Through a relay, --relay and --host-id name the host instead of HOST (relay_road.h).
  const bool via_relay = std::any_of(given.begin(), given.end(), [](const GivenOption& g) {
    return g.option_def->name == "--relay" || g.option_def->name == "--host-id";
  });
  if (via_relay && line.command != Command::Selftest) {
    auto road = relay_target(given);
    if (!road) return std::unexpected(road.error());
    line.target = std::move(*road);
  } else if (line.command != Command::Selftest) {
    if (words.size() <= next) return error(fmt::format("`{}` needs HOST[:PORT]", word));
    auto endpoint = parse_endpoint(words[next]);
    if (!endpoint) return error(endpoint.error());
    line.target = std::move(*endpoint);
    ++next;
  }

  // The arguments after HOST.
  const std::span<const std::string_view> rest(words.data() + next, words.size() - next);
  std::size_t used = 0;
  switch (line.command) {
    case Command::Input:
      if (!rest.empty()) line.input_source = std::string(rest[used++]);
      break;
    case Command::SendFile:
      if (rest.empty()) return error("`send-file` needs PATH");
      line.send_path = std::filesystem::path(std::string(rest[used++]));
      break;
    case Command::Clip:
      if (line.clip_action == ClipAction::Set && !rest.empty()) {
        line.clip_text = std::string(rest[used++]);
      }
      break;
    case Command::Wake:
      if (rest.empty()) return error("`wake` needs at least one MAC address");
      for (; used < rest.size(); ++used) {
        if (!is_mac_address(rest[used])) {
          return error(fmt::format(
              "bad MAC address `{}`: expected six pairs of hexadecimal digits separated by : or -",
              rest[used]));
        }
        line.macs.emplace_back(rest[used]);
      }
      break;
    default:
      break;
  }
  if (used < rest.size()) return error(fmt::format("unexpected argument `{}`", rest[used]));

  for (const GivenOption& g : given) {
    if ((g.option_def->commands & bit(line.command)) == 0) {
      return error(fmt::format("`{}` takes no {}", word, g.option_def->name));
    }
    if (auto applied = apply(line, g); !applied) return std::unexpected(applied.error());
  }
  if (auto checked = check_combinations(line, word, given); !checked) {
    return std::unexpected(checked.error());
  }
  return line;
}

std::string usage_text() {
  return fmt::format(
      "pellux-client: the reference client of Pellux Remote\n"
      "\n"
      "Commands:\n"
      "  help                          show this text (also --help)\n"
      "  --version                     show the version\n"
      "  hello HOST[:PORT]             connect, say hello, print what the host tells about\n"
      "                                itself, its host ID and the number to compare\n"
      "      --name NAME               device name to send (default: this machine's name)\n"
      "  ping HOST[:PORT]              send pings and print round-trip times\n"
      "      --size N                  bytes per ping, 0 to {} (default 32)\n"
      "      --count N                 number of pings (default 4)\n"
      "  selftest                      run hello and ping against a host side started in\n"
      "                                this process on 127.0.0.1\n"
      "  pair HOST[:PORT]              pair this device: compare the number, wait for the\n"
      "                                answer on the computer (up to 260 s)\n"
      "      --name NAME               device name to show (default: this machine's name)\n"
      "      --grant MINUTES           ask for time-limited remote help of this length\n"
      "  stream HOST[:PORT]            stream a display into a video file\n"
      "      --out FILE.h264|.hevc     the Annex B elementary stream to write\n"
      "      --codec h264|hevc         codec (default: from the file name)\n"
      "      --fps N                   frame rate (default 60)\n"
      "      --bitrate KBPS            bitrate ceiling in kbit/s (default 8000)\n"
      "      --fixed-bitrate           keep the bitrate; do not follow the network\n"
      "      --max WxH                 largest picture (default 1920x1080)\n"
      "      --display ID              a display id from the host's hello\n"
      "      --audio FILE.wav          also record the computer's sound\n"
      "      --cursor FILE             write the pointer's shapes and positions, a line each\n"
      "      --seconds N               stop after N seconds\n"
      "      --frames N                stop after N video frames\n"
      "      --key-frame-after S       ask for a key frame S seconds in\n"
      "      --bitrate-after S:KBPS    change the bitrate S seconds in (repeatable)\n"
      "  input HOST[:PORT] [FILE|-]    send input events: JSON lines or a small script\n"
      "                                (see docs/client.md); default: standard input\n"
      "  send-file HOST[:PORT] PATH    send a file into the computer's Downloads folder\n"
      "      --as NAME                 the name to offer (default: the file's own)\n"
      "  clip get HOST[:PORT]          print the computer's clipboard text\n"
      "      --png FILE                save a clipboard image there\n"
      "  clip set HOST[:PORT] TEXT     set the computer's clipboard (TEXT - reads standard\n"
      "                                input; --png FILE sets an image)\n"
      "  ai displays HOST[:PORT]       list the displays through the automation channel\n"
      "  ai screenshot HOST[:PORT]     save a screenshot: --out FILE.png [--display ID]\n"
      "                                [--max-size N]\n"
      "  ai uitree HOST[:PORT]         print the foreground application's UI tree\n"
      "      --agent NAME              the agent name the computer shows\n"
      "  wake HOST[:PORT] MAC...       ask the host to wake other computers\n"
      "  tunnel HOST[:PORT] --wg-key KEY\n"
      "                                ask for a WireGuard tunnel to the computer for the\n"
      "                                public key KEY; prints the signed offer's values and\n"
      "                                holds the tunnel until standard input ends\n"
      "      --candidate ADDRESS:PORT  this device's public endpoint for the computer to\n"
      "                                send to (repeatable; see docs/client.md)\n"
      "  forget HOST[:PORT]            drop the host key pinned at pairing (after the\n"
      "                                host was reinstalled; pair again afterwards)\n"
      "\n"
      "Options for every command:\n"
      "  --config DIR                  config folder holding the device key, for this\n"
      "                                command only\n"
      "  --timeout SECONDS             limit of every wait (default: connect 5 s,\n"
      "                                handshake and each reply 10 s; see docs/client.md)\n"
      "  --relay HOST[:PORT] --host-id ID\n"
      "                                reach the host through a relay (port 47900 unless\n"
      "                                given) instead of at HOST[:PORT]\n"
      "\n"
      "Options for stream, input, send-file, clip, ai and wake:\n"
      "  --direct                      run the session over a WebRTC data channel that the\n"
      "                                host's direct peer answers (see docs/client.md)\n"
      "  --direct-peer PATH            the pellux-direct-peer to run as this side (default:\n"
      "                                beside pellux-client, else on PATH)\n"
      "\n"
      "HOST is a name, an IPv4 address or an IPv6 address in brackets ([::1]:47800);\n"
      "the port defaults to {}.\n",
      kMaxPingSize, kDefaultPort);
}

}  // namespace pellux::client
