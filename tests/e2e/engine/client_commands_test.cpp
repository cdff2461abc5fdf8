// The commands of the real pellux-client program against pellux-test-host: what each one
// makes the host do, and what it writes and prints.
#include <fstream>
#include <iterator>
#include <numeric>

#include "engine_fixture.h"
#include "support/synthetic_video.h"

namespace pellux::e2e {
namespace {

// A file that is missing or can't be opened gives an empty vector rather than an error, so an
// output the client never wrote shows up in the caller as a wrong size or wrong content.
proto::Bytes read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The unnamed stream is flushed and closed at the end of the statement, so the file is complete
// before a client run started afterwards reads it. Binary mode keeps each "\n" a single byte on
// every platform.
void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The synthetic frames' sequence numbers as they stand in an Annex B file: each frame of the
// fake pipeline is one NAL unit of 2 header bytes and a 4-byte sequence number.
std::vector<std::uint32_t> sequences_in(const proto::Bytes& annex_b) {
  std::vector<std::uint32_t> out;
  // Start code, header and sequence number: 10 bytes a frame, which is why 45 frames are reported
  // as 450 bytes in the stream test.
  constexpr std::size_t kUnit = 4 + 2 + 4;
  // Stops as soon as a whole unit no longer fits, so no read goes past the end; leftover bytes are
  // caught by the remainder check after the loop.
  for (std::size_t at = 0; at + kUnit <= annex_b.size(); at += kUnit) {
    if (annex_b[at] != 0 || annex_b[at + 1] != 0 || annex_b[at + 2] != 0 || annex_b[at + 3] != 1) {
      // The ASSERT macros need a function returning void, so the failure is recorded here and the
      // sequences read so far are returned.
      ADD_FAILURE() << "no start code at byte " << at;
      return out;
    }
    // Offset 6 skips the 4-byte start code and the 2 header bytes.
    out.push_back(proto::get_u32_be(annex_b.data() + at + 6));
  }
  // A cut-off last frame would otherwise go unnoticed: 455 bytes still yield 45 sequence numbers,
  // but leave a remainder of 5.
  EXPECT_EQ(annex_b.size() % kUnit, 0u);
  return out;
}

// Each test gets a fresh fixture, with its own temp folder and host. start_host() has to come
// first: host() dereferences a pointer that is null until then, and paired_device() talks to the
// host.
class ClientCommands : public EngineTest {};

TEST_F(ClientCommands, StreamWritesEveryFrameInOrderAsAnnexB) {
  start_host();
  Device phone = paired_device("phone");
  const auto video = temp() / "out.h264";
  const auto audio = temp() / "out.wav";
  auto r = run_client(phone, {"stream", host().endpoint(), "--out", video.string(), "--audio",
                              audio.string(), "--fps", "30", "--max", "1280x720", "--frames", "45"});
  ASSERT_FALSE(r.killed);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, "Streaming display #0 Display 1 1920x1080 (1920x1080 points) 60 Hz, "
                              "main: 1280x720 at 30 fps, h264"))
      << r.out;
  EXPECT_TRUE(has_line(r.out, "Wrote 45 video frames (key frames: 1, 450 bytes) to " + video.string() + "."))
      << r.out;

  // The numbers 0 to 44. Comparing the whole list catches a lost, repeated or reordered frame, and
  // a stream whose first frame was missed.
  std::vector<std::uint32_t> expected(45);
  std::iota(expected.begin(), expected.end(), 0u);
  EXPECT_EQ(sequences_in(read_bytes(video)), expected);
  // The fake platform sends no sound: the WAV file is a valid empty one.
  EXPECT_EQ(read_bytes(audio).size(), 44u);
  EXPECT_TRUE(has_line(r.out, "No audio arrived; " + audio.string() + " holds no samples.")) << r.out;
}

TEST_F(ClientCommands, StreamReportsTheHostsStartFailure) {
  start_host({"--stream-error", "No hardware video encoder found (update your graphics driver)"});
  Device phone = paired_device("phone");
  auto r = run_client(phone, {"stream", host().endpoint(), "--out", (temp() / "x.hevc").string()});
  ASSERT_FALSE(r.killed);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "pellux-client: stream: host error: No hardware video encoder found (update your "
            "graphics driver) (capture_failed)\n");
}

TEST_F(ClientCommands, CommandsOfAPairedDeviceTellAStrangerToPairFirst) {
  start_host();
  // new_device() only makes a key and never tells the host about it, which is what makes this
  // device a stranger.
  Device stranger = new_device("stranger");
  const std::string target = host().endpoint();
  for (std::vector<std::string> args :
       {std::vector<std::string>{"stream", target, "--out", (temp() / "x.h264").string()},
        {"input", target, (temp() / "none.txt").string()},
        {"clip", "set", target, "text"},
        {"ai", "displays", target}}) {
    // The script must exist and be valid, or the run could fail with a script error, which also
    // exits with 1, instead of the pairing message.
    if (args[0] == "input") write_text(args[2], "click\n");
    auto r = run_client(stranger, args);
    ASSERT_FALSE(r.killed);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.err, fmt::format("pellux-client: this device is not paired with {}; pair it first "
                                 "with `pellux-client pair {}`\n",
                                 target, target))
        << args[0];
  }
}

TEST_F(ClientCommands, InputScriptReachesTheInjectorInOrder) {
  start_host();
  Device phone = paired_device("phone");
  const auto script = temp() / "script.txt";
  write_text(script,
             "# open the start menu and type\n"
             "move 0.5 0.25\n"
             "click right\n"
             "{\"key\":{\"hid\":4,\"down\":true}}\n"
             "type hi there\n"
             "scroll 0 -50\n"
             "release\n");
  auto r = run_client(phone, {"input", host().endpoint(), script.string()});
  ASSERT_FALSE(r.killed);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Six commands make seven events: the comment line sends nothing, and "click right" becomes a
  // press and a release.
  EXPECT_EQ(r.out, "Sent 7 input events to Test PC.\n");

  const std::vector<std::string> expected = {
      R"(event 0 {"moveTo":{"x":0.5,"y":0.25}})",
      R"(event 0 {"button":{"_0":1,"down":true}})",
      R"(event 0 {"button":{"_0":1,"down":false}})",
      R"(event 0 {"key":{"hid":4,"down":true}})",
      R"(event 0 {"text":{"_0":"hi there"}})",
      R"(event 0 {"scroll":{"dx":0.0,"dy":-50.0,"phase":0}})",
      R"(event 0 "releaseAll")",
  };
  auto calls = host().command("injected");
  calls.pop_back();  // "ok N"
  // The session's end releases everything once more; that may or may not have happened yet.
  std::vector<std::string> events(calls.begin(), calls.begin() + std::min(calls.size(), expected.size()));
  // Only the first seven calls are compared, which drops a possible extra release. If fewer
  // arrived, the std::min above keeps the copy within the list and the comparison fails on the
  // length.
  EXPECT_EQ(events, expected);
}

TEST_F(ClientCommands, InputScriptWithAnErrorSendsNothing) {
  start_host();
  Device phone = paired_device("phone");
  const auto script = temp() / "bad.txt";
  write_text(script, "click\nmove 300 200\n");
  auto r = run_client(phone, {"input", host().endpoint(), script.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "pellux-client: " + script.string() + ":2: move takes X and Y from 0 to 1\n");
  EXPECT_EQ(host().ask("injected"), "ok 0");
}

TEST_F(ClientCommands, SendFileArrivesWholeUnderTheOfferedName) {
  start_host();
  Device phone = paired_device("phone");
  // Three chunks and a bit, so chunk boundaries are crossed.
  proto::Bytes content(3 * 64 * 1024 + 123);
  // Random content makes a swapped or repeated chunk visible, which a constant fill would hide.
  proto::crypto::random_bytes(content);
  const auto path = temp() / "local name.bin";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));

  // The "?" is not allowed in Windows file names; the host turns it into "_".
  auto r = run_client(phone, {"send-file", host().endpoint(), path.string(), "--as", "report?.pdf"});
  ASSERT_FALSE(r.killed);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The host cleans the name.
  EXPECT_EQ(r.out, fmt::format("Sent {} ({} bytes); the computer saved it as “report_.pdf”.\n",
                               path.string(), content.size()));
  EXPECT_EQ(read_bytes(host().data() / "Downloads" / "report_.pdf"), content);
}

TEST_F(ClientCommands, SendFileRefusedWhileReceivingIsOff) {
  start_host({"--no-receive-files"});
  Device phone = paired_device("phone");
  const auto path = temp() / "a.txt";
  write_text(path, "hello");
  auto r = run_client(phone, {"send-file", host().endpoint(), path.string()});
  EXPECT_EQ(r.exit_code, 1);
  // The text after the second colon is the same one the session rules tests read from the host's
  // FileResult message.
  EXPECT_EQ(r.err,
            "pellux-client: the computer refused the file: This computer isn’t accepting files right now\n");
}

TEST_F(ClientCommands, ClipboardSetAndGet) {
  start_host();
  Device phone = paired_device("phone");
  auto set = run_client(phone, {"clip", "set", host().endpoint(), "from the phone"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "Set the clipboard of Test PC to 14 bytes of text.\n");
  EXPECT_EQ(host().command("clipboard").front(), "text from the phone");

  ASSERT_EQ(host().ask("copy copied on the PC"), "ok");
  auto get = run_client(phone, {"clip", "get", host().endpoint()});
  ASSERT_FALSE(get.killed);
  ASSERT_EQ(get.exit_code, 0) << get.err;
  // The text comes out exactly as copied, without an added newline.
  EXPECT_EQ(get.out, "copied on the PC");
}

TEST_F(ClientCommands, AutomationRequests) {
  start_host();
  Device agent = paired_device("agent");
  auto displays = run_client(agent, {"ai", "displays", host().endpoint(), "--agent", "Helper bot"});
  ASSERT_EQ(displays.exit_code, 0) << displays.err;
  EXPECT_EQ(displays.out, "#0 Display 1 1920x1080 (1920x1080 points) 60 Hz, main\n");
  const auto notifications = host().command("notifications");
  // Searched for rather than compared by position, so other notifications don't matter. The name
  // given with --agent is what the user sees.
  EXPECT_NE(std::find(notifications.begin(), notifications.end(),
                      "notification 🤖 Helper bot is operating this computer (you can stop it from "
                      "the tray icon)"),
            notifications.end());

  const auto png = temp() / "shot.png";
  auto shot = run_client(agent, {"ai", "screenshot", host().endpoint(), "--out", png.string(),
                                 "--max-size", "640"});
  ASSERT_EQ(shot.exit_code, 0) << shot.err;
  const proto::Bytes image = read_bytes(png);
  // Must be fatal, since the next check indexes into the image. A PNG file has the letters "PNG"
  // from its second byte on.
  ASSERT_EQ(image.size(), 70u);
  EXPECT_EQ(image[1], 'P');
  // The size in points is the display's 1920x1080, even though --max-size asks for 640.
  EXPECT_EQ(shot.out, "Saved a screenshot of 1920x1080 points (70 bytes) to " + png.string() + ".\n");

  auto tree = run_client(agent, {"ai", "uitree", host().endpoint()});
  ASSERT_EQ(tree.exit_code, 0) << tree.err;
  // An element inside the window is indented by two spaces; the exact comparison covers that
  // layout too.
  EXPECT_EQ(tree.out,
            "app: Notepad\n"
            "window “notes.txt - Notepad” [0, 0, 800, 600]\n"
            "  edit = “hello”\n");
}

}  // namespace
}  // namespace pellux::e2e
