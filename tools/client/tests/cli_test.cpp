#include "cli.h"

#include <gtest/gtest.h>

#include <vector>

namespace pellux::client {
namespace {

std::expected<CommandLine, std::string> parse(std::vector<std::string_view> args) {
  return parse_command_line(args);
}

TEST(CommandLine, ReadsCommandsAndOptionsInAnyOrder) {
  auto ping = parse({"--timeout=2.5", "ping", "--count", "3", "[::1]:5000", "--size=256",
                     "--config", "/tmp/c"});
  ASSERT_TRUE(ping.has_value()) << ping.error();
  EXPECT_EQ(ping->command, Command::Ping);
  EXPECT_EQ(ping->target, (Endpoint{"::1", 5000}));
  EXPECT_EQ(ping->ping_count, 3u);
  EXPECT_EQ(ping->ping_size, 256u);
  EXPECT_EQ(ping->timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(ping->config_dir, std::filesystem::path("/tmp/c"));

  auto hello = parse({"hello", "studio", "--name", "Ann's phone"});
  ASSERT_TRUE(hello.has_value()) << hello.error();
  EXPECT_EQ(hello->command, Command::Hello);
  EXPECT_EQ(hello->target, (Endpoint{"studio", kDefaultPort}));
  EXPECT_EQ(hello->name, "Ann's phone");
  EXPECT_FALSE(hello->timeout.has_value());

  for (auto args : {std::vector<std::string_view>{}, {"help"}, {"--help"}, {"ping", "-h"}}) {
    auto help = parse(args);
    ASSERT_TRUE(help.has_value()) << help.error();
    EXPECT_EQ(help->command, Command::Help);
  }
}

TEST(CommandLine, RefusesWhatItCannotRead) {
  struct Case {
    std::vector<std::string_view> args;
    const char* error;
  };
  const Case cases[] = {
      {{"connect", "h"}, "unknown command `connect`"},
      {{"hello"}, "`hello` needs HOST[:PORT]"},
      {{"ping", "h:0"}, "bad address `h:0`: port must be 1 to 65535"},
      {{"hello", "h", "extra"}, "unexpected argument `extra`"},
      {{"selftest", "h"}, "unexpected argument `h`"},
      {{"hello", "h", "--sise", "3"}, "unknown option `--sise`"},
      {{"hello", "h", "--timeout"}, "option `--timeout` needs a value"},
      {{"hello", "h", "--timeout", "0"}, "--timeout must be a number of seconds above 0 and at most 86400"},
      {{"hello", "h", "--timeout", "-1"}, "--timeout must be a number of seconds above 0 and at most 86400"},
      {{"ping", "h", "--size", "257"}, "--size must be a whole number from 0 to 256"},
      {{"ping", "h", "--size", "1e2"}, "--size must be a whole number from 0 to 256"},
      {{"ping", "h", "--count", "0"}, "--count must be a whole number from 1 to 1000000"},
      {{"hello", "h", "--size", "8"}, "`hello` takes no --size"},
      {{"ping", "h", "--name", "x"}, "`ping` takes no --name"},
      {{"hello", "h", "--config="}, "--config needs a folder"},
  };
  for (const auto& c : cases) {
    auto line = parse(c.args);
    ASSERT_FALSE(line.has_value()) << c.error;
    EXPECT_EQ(line.error(), c.error);
  }
}

TEST(CommandLine, ReadsTheSessionCommands) {
  auto stream = parse({"stream", "pc", "--out", "cap.HEVC", "--fps=30", "--max", "1280x720",
                       "--display", "257", "--audio", "a.wav", "--cursor=c.txt", "--seconds", "2.5",
                       "--bitrate-after", "3:900", "--bitrate-after=1:4000", "--fixed-bitrate",
                       "--key-frame-after", "1"});
  ASSERT_TRUE(stream.has_value()) << stream.error();
  EXPECT_EQ(stream->command, Command::Stream);
  const StreamOptions& s = stream->stream;
  EXPECT_EQ(s.codec, proto::Codec::Hevc);  // from the extension, in any case
  EXPECT_EQ(s.fps, 30);
  EXPECT_EQ(s.max_width, 1280);
  EXPECT_EQ(s.max_height, 720);
  EXPECT_EQ(s.display_id, 257u);
  EXPECT_EQ(s.audio, std::filesystem::path("a.wav"));
  EXPECT_EQ(s.cursor, std::filesystem::path("c.txt"));
  EXPECT_EQ(s.duration, std::chrono::milliseconds(2500));
  EXPECT_FALSE(s.adaptive);
  EXPECT_EQ(s.key_frame_after, std::chrono::seconds(1));
  // In order of time, whatever the order on the line.
  EXPECT_EQ(s.bitrate_changes, (std::vector<BitrateChange>{{std::chrono::seconds(1), 4000},
                                                           {std::chrono::seconds(3), 900}}));

  auto raw = parse({"stream", "pc", "--out", "cap.bin", "--codec", "h264"});
  ASSERT_TRUE(raw.has_value()) << raw.error();
  EXPECT_EQ(raw->stream.codec, proto::Codec::H264);
  EXPECT_FALSE(raw->stream.cursor.has_value());
  EXPECT_EQ(parse({"stream", "pc", "--out", "c.h264", "--cursor="}).error(),
            "--cursor needs a file name");
  EXPECT_EQ(parse({"clip", "get", "pc", "--cursor", "c.txt"}).error(),
            "`clip get` takes no --cursor");

  auto pair = parse({"pair", "pc:47801", "--grant", "30", "--name", "Ann"});
  ASSERT_TRUE(pair.has_value()) << pair.error();
  EXPECT_EQ(pair->grant_minutes, 30u);
  EXPECT_EQ(pair->target, (Endpoint{"pc", 47801}));

  auto input = parse({"input", "pc", "moves.txt"});
  ASSERT_TRUE(input.has_value()) << input.error();
  EXPECT_EQ(input->input_source, "moves.txt");
  EXPECT_EQ(parse({"input", "pc"})->input_source, "-");

  auto send = parse({"send-file", "pc", "/tmp/a b.pdf", "--as", "report.pdf"});
  ASSERT_TRUE(send.has_value()) << send.error();
  EXPECT_EQ(send->send_path, std::filesystem::path("/tmp/a b.pdf"));
  EXPECT_EQ(send->send_as, "report.pdf");

  // "--" lets a text start with dashes.
  auto clip = parse({"clip", "set", "pc", "--", "--not an option"});
  ASSERT_TRUE(clip.has_value()) << clip.error();
  EXPECT_EQ(clip->clip_action, ClipAction::Set);
  EXPECT_EQ(clip->clip_text, "--not an option");
  auto clip_get = parse({"clip", "get", "pc", "--png", "c.png"});
  ASSERT_TRUE(clip_get.has_value()) << clip_get.error();
  EXPECT_EQ(clip_get->clip_action, ClipAction::Get);
  EXPECT_EQ(clip_get->png, std::filesystem::path("c.png"));

  auto shot = parse({"ai", "screenshot", "pc", "--out", "s.png", "--max-size", "800",
                     "--agent", "bot"});
  ASSERT_TRUE(shot.has_value()) << shot.error();
  EXPECT_EQ(shot->ai_action, AiAction::Screenshot);
  EXPECT_EQ(shot->max_size, 800);
  EXPECT_EQ(shot->agent, "bot");

  auto wake = parse({"wake", "pc", "00:11:22:aa:BB:cc", "00-11-22-33-44-55"});
  ASSERT_TRUE(wake.has_value()) << wake.error();
  EXPECT_EQ(wake->macs, (std::vector<std::string>{"00:11:22:aa:BB:cc", "00-11-22-33-44-55"}));
}

// The tunnel's candidates are the endpoints a WireGuard peer sends to: address literals with
// a written port. Whether an address is fit for a tunnel is the computer's to judge, so
// private and loopback ones are read.
TEST(CommandLine, ReadsTunnelCandidatesInOrderAndRefusesOtherEndpoints) {
  const std::string key = "QkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkJCQkI=";
  auto tunnel = parse({"tunnel", "pc", "--wg-key", key, "--candidate", "203.0.113.7:51820",
                       "--candidate=[2001:db8::7]:9", "--candidate", "127.0.0.1:1"});
  ASSERT_TRUE(tunnel.has_value()) << tunnel.error();
  EXPECT_EQ(tunnel->candidates, (std::vector<Endpoint>{{"203.0.113.7", 51820}, {"2001:db8::7", 9}, {"127.0.0.1", 1}}));

  const std::string error =
      "--candidate must be an IP address and port (203.0.113.7:51820 or [2001:db8::7]:51820)";
  for (const std::string_view bad : {"203.0.113.7", "[2001:db8::7]", "2001:db8::7", "2001:db8::7:51820",
                                     "phone.example:51820", "203.0.113.7:0", "203.0.113.7:65536",
                                     "203.0.113.7:", "010.0.0.1:5", "[fe80::1%eth0]:5", ""}) {
    auto line = parse({"tunnel", "pc", "--wg-key", key, "--candidate", bad});
    ASSERT_FALSE(line.has_value()) << bad;
    EXPECT_EQ(line.error(), error) << bad;
  }
  auto hello = parse({"hello", "pc", "--candidate", "203.0.113.7:51820"});
  ASSERT_FALSE(hello.has_value());
  EXPECT_EQ(hello.error(), "`hello` takes no --candidate");
}

TEST(CommandLine, RefusesSessionCommandsItCannotRun) {
  struct Case {
    std::vector<std::string_view> args;
    const char* error;
  };
  const Case cases[] = {
      {{"stream", "pc"}, "`stream` needs --out FILE.h264 or FILE.hevc"},
      {{"stream", "pc", "--out", "a.mp4"}, "--out must end in .h264 or .hevc, or give --codec h264|hevc"},
      {{"stream", "pc", "--out", "a.h264", "--codec", "hevc"}, "--codec hevc does not match --out a.h264"},
      {{"stream", "pc", "--out", "a.h264", "--codec", "vp9"}, "--codec must be h264 or hevc, not `vp9`"},
      {{"stream", "pc", "--out", "a.h264", "--max", "1920"}, "--max must be WIDTHxHEIGHT, each 1 to 16384 (e.g. 1920x1080)"},
      {{"stream", "pc", "--out", "a.h264", "--max", "0x1080"}, "--max must be WIDTHxHEIGHT, each 1 to 16384 (e.g. 1920x1080)"},
      {{"stream", "pc", "--out", "a.h264", "--fps", "0"}, "--fps must be a whole number from 1 to 240"},
      {{"stream", "pc", "--out", "a.h264", "--bitrate-after", "5"}, "--bitrate-after must be SECONDS:KBPS (e.g. 5:2000)"},
      {{"stream", "pc", "--out", "a.h264", "--fixed-bitrate=1"}, "option `--fixed-bitrate` takes no value"},
      {{"hello", "pc", "--out", "a.h264"}, "`hello` takes no --out"},
      {{"pair", "pc", "--grant", "0"}, "--grant must be a whole number of minutes from 1 to 4294967295"},
      {{"send-file", "pc"}, "`send-file` needs PATH"},
      {{"send-file", "pc", "a", "b"}, "unexpected argument `b`"},
      {{"clip"}, "`clip` needs get or set"},
      {{"clip", "copy", "pc"}, "unknown clip action `copy` (get or set)"},
      {{"clip", "set", "pc"}, "`clip set` needs TEXT, - (standard input) or --png FILE"},
      {{"clip", "set", "pc", "x", "--png", "a.png"}, "`clip set` takes TEXT or --png FILE, not both"},
      {{"clip", "get", "pc", "text"}, "unexpected argument `text`"},
      {{"clip", "get"}, "`clip get` needs HOST[:PORT]"},
      {{"ai", "click", "pc"}, "unknown ai request `click` (displays, screenshot or uitree)"},
      {{"ai", "screenshot", "pc"}, "`ai screenshot` needs --out FILE.png"},
      {{"ai", "uitree", "pc", "--display", "1"}, "`ai uitree` takes no --display"},
      {{"ai", "displays", "pc", "--png", "x"}, "`ai displays` takes no --png"},
      {{"wake", "pc"}, "`wake` needs at least one MAC address"},
      {{"wake", "pc", "00:11:22:33:44"}, "bad MAC address `00:11:22:33:44`: expected six pairs of hexadecimal digits separated by : or -"},
      {{"wake", "pc", "00:11:22:33:44:5g"}, "bad MAC address `00:11:22:33:44:5g`: expected six pairs of hexadecimal digits separated by : or -"},
      {{"wake", "pc", "001122334455"}, "bad MAC address `001122334455`: expected six pairs of hexadecimal digits separated by : or -"},
  };
  for (const auto& c : cases) {
    auto line = parse(c.args);
    ASSERT_FALSE(line.has_value()) << c.error;
    EXPECT_EQ(line.error(), c.error);
  }
}

}  // namespace
}  // namespace pellux::client
