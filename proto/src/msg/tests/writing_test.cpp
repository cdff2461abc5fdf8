// Writing: exact compact output of the host-to-client records, number and string forms, and
// writer-to-reader round trips of every record.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "msg/codec.h"

namespace pellux::proto {
namespace {

// NaN differs even from itself, so it is used only in tests that compare text, never in the round
// trip samples.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Pixel sizes are written as integers and point sizes as doubles, hence 1920 and 1920.0 in the
// JSON below. Both must change together.
DisplayInfo main_display() { return {0, "Display 1", 1920, 1080, 1920, 1080, 59.94, true}; }

constexpr std::string_view kMainDisplayJson =
    R"({"id":0,"name":"Display 1","pixelWidth":1920,"pixelHeight":1080,"pointWidth":1920.0,)"
    R"("pointHeight":1080.0,"refreshRate":59.94,"isMain":true})";

// Compares whole strings, so field order, spacing and number form are all pinned down, not just
// the content.
TEST(HostRecordsTest, ExactOutput) {
  // The last two fields are the optional address lists. Being nullopt here, they must leave no key
  // in the output.
  HostHello hello{"DESK", "123456789012", "Windows", true, {main_display()}, 2, {"a", "b"},
                  std::nullopt, std::nullopt};
  // Copies the first record and sets both optional lists. The MAC list is present but empty, so it
  // is written as "macAddresses":[], unlike an absent one, which is left out.
  HostHello hello_full = hello;
  hello_full.authorized = false;
  hello_full.displays.clear();
  hello_full.capabilities.clear();
  hello_full.addresses = std::vector<std::string>{"192.168.1.2"};
  hello_full.mac_addresses = std::vector<std::string>{};

  // The child has no title and no frame, so both keys drop out, yet its empty children list is
  // still written as [].
  UiNode tree{"Window", "Doc", std::nullopt, std::array<double, 4>{0, 10.5, 800, 600},
              {UiNode{"Edit", std::nullopt, "abc", std::nullopt, {}}}};

  const std::pair<std::string, std::string> cases[] = {
      {to_json(hello), R"({"name":"DESK","hostID":"123456789012","os":"Windows","authorized":true,"displays":[)" +
                           std::string(kMainDisplayJson) +
                           R"(],"protocolVersion":2,"capabilities":["a","b"]})"},
      {to_json(hello_full),
       R"({"name":"DESK","hostID":"123456789012","os":"Windows","authorized":false,"displays":[],"protocolVersion":2,"capabilities":[],"addresses":["192.168.1.2"],"macAddresses":[]})"},
      {to_json(StatusReply{true, std::nullopt, std::nullopt}), R"({"ok":true})"},
      {to_json(StatusReply{false, "Pairing is off", "not_accepting"}),
       R"({"ok":false,"message":"Pairing is off","code":"not_accepting"})"},
      {to_json(StatusReply{false, std::nullopt, "lan_only"}), R"({"ok":false,"code":"lan_only"})"},
      {to_json(ErrorReply{"Capture failed", std::nullopt, std::nullopt}),
       R"({"message":"Capture failed"})"},
      {to_json(ErrorReply{"m", "capture_failed", "DXGI"}),
       R"({"message":"m","code":"capture_failed","detail":"DXGI"})"},
      {to_json(ErrorReply{"m", std::nullopt, "d"}), R"({"message":"m","detail":"d"})"},
      {to_json(StreamInfo{main_display(), 1920, 1080, 60, Codec::H264}),
       R"({"display":)" + std::string(kMainDisplayJson) +
           R"(,"width":1920,"height":1080,"fps":60,"codec":"h264"})"},
      {to_json(StreamCounters{8000, 59.5, 3}),
       R"({"bitrateKbps":8000,"encodeFps":59.5,"skippedFrames":3})"},
      {to_json(CursorImage{to_bytes("\x89PNG"), 32, 32, 1, 2.5}),
       R"({"png":"iVBORw==","width":32.0,"height":32.0,"hotX":1.0,"hotY":2.5})"},
      {to_json(CursorState{0.5, 0.25, false}), R"({"x":0.5,"y":0.25,"visible":false})"},
      {to_json(FileResult{"id", "a.txt", true, std::nullopt}),
       R"({"id":"id","name":"a.txt","ok":true})"},
      {to_json(FileResult{"id", "a.txt", false, "disk full"}),
       R"({"id":"id","name":"a.txt","ok":false,"message":"disk full"})"},
      {to_json(AiResponse{5, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt, std::nullopt}),
       R"({"id":5,"ok":true})"},
      {to_json(AiResponse{6, false, "未知的 AI 請求", std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt, std::nullopt}),
       R"({"id":6,"ok":false,"error":"未知的 AI 請求"})"},
      {to_json(AiResponse{7, true, std::nullopt, to_bytes("ab"), 1280, 720, std::nullopt,
                          std::nullopt, std::nullopt}),
       R"({"id":7,"ok":true,"png":"YWI=","pointWidth":1280.0,"pointHeight":720.0})"},
      {to_json(AiResponse{8, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          "Notepad", std::vector<DisplayInfo>{}, tree}),
       R"({"id":8,"ok":true,"app":"Notepad","displays":[],"tree":{"role":"Window","title":"Doc","frame":[0.0,10.5,800.0,600.0],"children":[{"role":"Edit","value":"abc","children":[]}]}})"},
      {to_json(ClipboardMessage{"x"}), R"({"text":"x"})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// Signal is the exception to leaving absent fields out: its keys are present in every case here,
// with null for a missing value.
TEST(HostRecordsTest, SignalWritesAbsentFieldsAsNull) {
  Signal offer{"s", std::nullopt, "answer", "v=0", std::nullopt, std::nullopt};
  EXPECT_EQ(to_json(offer),
            R"({"session":"s","family":null,"kind":"answer","sdp":"v=0","mid":null,"line":null})");
  Signal candidate{"s", "ipv4", "candidate", "candidate:1", "0", std::uint16_t{0}};
  EXPECT_EQ(to_json(candidate),
            R"({"session":"s","family":"ipv4","kind":"candidate","sdp":"candidate:1","mid":"0","line":0})");
}

TEST(HostRecordsTest, VpnSignalLeavesAbsentFieldsOut) {
  // Only the named members are set; the others keep their defaults and must not show up in the
  // output.
  VpnSignal failed{.action = "failed", .request_id = "r", .code = "vpn_unavailable"};
  EXPECT_EQ(to_json(failed), R"({"action":"failed","requestID":"r","code":"vpn_unavailable"})");
}

// JSON has no notation for NaN or infinity, so null takes their place and the output remains valid
// JSON.
TEST(NumberWritingTest, NonFiniteNumbersAreNull) {
  EXPECT_EQ(to_json(CursorState{kNaN, kInf, true}), R"({"x":null,"y":null,"visible":true})");
  EXPECT_EQ(to_json(StreamCounters{1, -kInf, 2}),
            R"({"bitrateKbps":1,"encodeFps":null,"skippedFrames":2})");
  // Replacement works per element: the frame keeps its four positions and the finite 1 is still
  // written as 1.0.
  UiNode node{"Pane", std::nullopt, std::nullopt, std::array<double, 4>{kNaN, 1, kInf, -kInf}, {}};
  EXPECT_EQ(to_json(node), R"({"role":"Pane","frame":[null,1.0,null,null],"children":[]})");
  EXPECT_EQ(to_json(InputEvent{input::Magnify{kNaN}}), R"({"magnify":{"_0":null}})");
}

// Each double is written with the fewest digits that still read back to the same value, and whole
// numbers get a trailing .0 unless they use an exponent. So 1e15 gives 1000000000000000.0, while
// 1e21 gives 1e+21.
TEST(NumberWritingTest, NumbersAreShortestAndReadBack) {
  const std::pair<double, std::string_view> cases[] = {
      {1920, "1920.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {59.94, "59.94"},
      {1e21, "1e+21"},
      {1e-7, "1e-07"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {1e15, "1000000000000000.0"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (auto [value, text] : cases) {
    // The second field is a constant 0, so the text around the tested number is the same in every
    // case.
    std::string json = to_json(ClientStats{value, 0});
    EXPECT_EQ(json, "{\"fps\":" + std::string(text) + ",\"rttMs\":0.0}");
    auto back = parse<ClientStats>(json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->fps, value);
    // Needed for -0.0, since -0.0 == 0.0 holds and the comparison above would miss a lost sign.
    EXPECT_EQ(std::signbit(back->fps), std::signbit(value)) << text;
  }
}

// Uses the extreme value of each integer type, where a detour through a narrower type or a double
// would change the digits.
TEST(NumberWritingTest, IntegersKeepTheirRange) {
  // The magnitude 9223372036854775808 does not fit in a signed 64-bit integer, so negating the
  // value before printing would overflow.
  EXPECT_EQ(to_json(ClientHello{"d", "m", INT64_MIN}),
            R"({"deviceName":"d","model":"m","protocolVersion":-9223372036854775808})");
  // A double cannot hold this number; it would round up to 18446744073709551616.
  EXPECT_EQ(to_json(FileOffer{"i", "n", UINT64_MAX}),
            R"({"id":"i","name":"n","size":18446744073709551615})");
  EXPECT_EQ(to_json(PairRequest{"d", "m", 4294967295u}),
            R"({"deviceName":"d","model":"m","grantMinutes":4294967295})");
}

// Invalid input never makes writing fail: bad bytes turn into U+FFFD and the valid text around
// them is kept.
TEST(StringWritingTest, EscapesAndReplacesInvalidUtf8) {
  const std::string_view fffd = "\xEF\xBF\xBD";
  // The explicit length 4 is needed because the first byte is NUL, which would otherwise end the
  // string at once. "a\xFF" and "b" are separate literals because the hex escape would swallow the
  // b. 0x7F is not escaped, as JSON requires that only below 0x20. E2 82 is the valid start of a
  // longer sequence and gives one replacement, whereas in ED A0 80 the A0 may not follow ED, so
  // each of the three bytes is replaced alone. In the last case the quote after the bad byte must
  // still be escaped.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"q\"b\\s/", R"(q\"b\\s/)"},
      {"\b\f\n\r\t", R"(\b\f\n\r\t)"},
      {std::string("\0\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001f\x7f"},
      {"é€😀", "é€😀"},
      {"a\xFF" "b", "a" + std::string(fffd) + "b"},
      {"\xE2\x82", std::string(fffd)},                                  // cut short at the end
      {"\xE2\x82x", std::string(fffd) + "x"},                           // one U+FFFD per subpart
      {"\xF0\x9F\x98", std::string(fffd)},
      {"\xED\xA0\x80", std::string(fffd) + std::string(fffd) + std::string(fffd)},  // surrogate
      {"\xC0\xAF", std::string(fffd) + std::string(fffd)},                            // overlong
      {"\x80\"", std::string(fffd) + "\\\""},
  };
  for (const auto& [text, escaped] : cases) {
    SCOPED_TRACE(escaped);
    std::string json = to_json(ClipboardMessage{text});
    EXPECT_EQ(json, "{\"text\":\"" + escaped + "\"}");
    // Whatever was written reads back.
    EXPECT_TRUE(parse<ClipboardMessage>(json));
  }
}

// One sample per record with every optional field set, and one with none set where the
// record has optional fields.
auto round_trip_samples() {
  // Nested two levels below the root, with different fields missing at each node, so reading has
  // to recurse and keep absent fields absent.
  UiNode tree{"Window", "T", "V", std::array<double, 4>{1, 2, 3, 4},
              {UiNode{"Button", "OK", std::nullopt, std::nullopt, {}},
               UiNode{"Pane", std::nullopt, std::nullopt, std::nullopt,
                      {UiNode{"Text", "deep", std::nullopt, std::nullopt, {}}}}}};
  // A tuple, because each record is a type of its own. A new record needs a sample here to be
  // covered by the round trip test. The values must be finite: a NaN would be written as null and
  // could not compare equal afterwards.
  return std::tuple{
      ClientHello{"Ann's iPad \"Pro\"", "iPad13,4", 2},
      PairRequest{"d", "m", 1440u},
      PairRequest{"d", "m", std::nullopt},
      StreamConfig{2732, 2048, 120, 20000, Codec::H264, true, false, 5000,
                   VirtualDisplayRequest{1366, 1024, "v"}, 257u},
      StreamConfig{1, 2, 3, 4, Codec::Hevc, false, true, std::nullopt, std::nullopt, std::nullopt},
      BitrateUpdate{-5, true},
      ClientStats{59.94, 0.001},
      ClipboardMessage{"line1\nline2\t😀"},
      WakeRequest{{"aa:bb:cc:dd:ee:ff", "01-02-03-04-05-06"}},
      FileOffer{"6f1c1a2e-0d4b-4d8e-9a51-2b7c3d4e5f60", "résumé.pdf", UINT64_MAX},
      FileDone{"6f1c1a2e-0d4b-4d8e-9a51-2b7c3d4e5f60"},
      AiRequest{1, "screenshot", 3u, 1280, "agent"},
      AiRequest{2, "goodbye", std::nullopt, std::nullopt, std::nullopt},
      InputEvent{input::Scroll{1.5, -2.5, 3}},
      InputEvent{input::ReleaseAll{}},
      Signal{"S", "ipv6", "candidate", "candidate:x", "m", std::uint16_t{15}},
      Signal{"S", std::nullopt, "offer", "v=0", std::nullopt, std::nullopt},
      VpnSignal{"offer", "r", "c", "ch", "wg", "::1", std::uint16_t{1}, "l", "p",
                std::int64_t{-1}, "sig", "so"},
      VpnSignal{.action = "stop", .request_id = "r"},
      main_display(),
      HostHello{"n", "000000000000", "Windows", true, {main_display(), main_display()}, 2,
                {"ambrine-ice-v1"}, std::vector<std::string>{"10.0.0.1"},
                std::vector<std::string>{"aa:bb:cc:dd:ee:ff"}},
      StatusReply{false, "m", "c"},
      ErrorReply{"m", "c", "d"},
      StreamInfo{main_display(), 1, 2, 3, Codec::Hevc},
      StreamCounters{1, 2.5, 3},
      CursorImage{Bytes{0x89, 'P', 'N', 'G', 0, 255}, 1, 2, 3, 4},
      CursorState{0.1, 0.9, true},
      FileResult{"i", "n", false, "m"},
      tree,
      AiResponse{9, true, "e", Bytes{1, 2, 3}, 1.5, 2.5, "app", std::vector{main_display()},
                 tree},
  };
}

// Compares twice: the value read back must equal the sample, and writing it again must give the
// same text. The second check would also catch a difference that operator== does not see, such as
// the sign of a zero.
TEST(RoundTripTest, EveryRecordReadsBackWhatWasWritten) {
  // std::apply unpacks the tuple and the comma fold calls the inner lambda once per sample, in
  // order. A failing ASSERT returns from that lambda only, so the remaining samples are still
  // checked.
  std::apply(
      [](const auto&... sample) {
        (
            [&](const auto& value) {
              using T = std::remove_cvref_t<decltype(value)>;
              std::string json = to_json(value);
              // Names the sample in a failure message, which otherwise would not tell which record
              // it came from.
              SCOPED_TRACE(json);
              auto back = parse<T>(json);
              // *back is read below and needs a value.
              ASSERT_TRUE(back) << back.error();
              EXPECT_TRUE(*back == value);
              EXPECT_EQ(to_json(*back), json);
            }(sample),
            ...);
      },
      round_trip_samples());
}

TEST(RoundTripTest, HostRecordsRejectBadBase64AndFrames) {
  // The valid form is iVBORw== with two padding signs. One is missing here, and the reader must
  // reject that instead of tolerating it.
  EXPECT_EQ(parse<CursorImage>(R"({"png":"iVBORw=","width":1,"height":1,"hotX":0,"hotY":0})")
                .error(),
            "invalid value: string, expected standard Base64");
  // A frame has exactly four numbers; one short and one over are both errors, and the message
  // reports the length found.
  EXPECT_EQ(parse<UiNode>(R"({"role":"r","frame":[1,2,3],"children":[]})").error(),
            "invalid length 3, expected an array of length 4");
  EXPECT_EQ(parse<UiNode>(R"({"role":"r","frame":[1,2,3,4,5],"children":[]})").error(),
            "invalid length 5, expected an array of length 4");
  // The children list is required even when it would be empty. The title, value and frame are
  // missing too, but they are optional and cause no error.
  EXPECT_EQ(parse<UiNode>(R"({"role":"r"})").error(), "missing field `children`");
  // 4294967296 is 2^32, one above the largest u32. The object also lacks many fields, but the
  // range error comes first, as the value is checked when it is read.
  EXPECT_EQ(parse<StreamInfo>(R"({"display":{"id":4294967296}})").error(),
            "invalid value: integer `4294967296`, expected u32");
}

}  // namespace
}  // namespace pellux::proto
