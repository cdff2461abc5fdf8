// Reading of the client-to-host records: what parses to what, and the exact error texts.
#include <gtest/gtest.h>

#include <vector>

#include "msg/codec.h"
#include "msg/tests/msg_test_util.h"

namespace pellux::proto {
namespace {

using testing::Bad;
using testing::expect_all_fail;
using testing::expect_all_parse;
using testing::Good;

TEST(ClientHelloTest, Parses) {
  const std::vector<Good<ClientHello>> cases = {
      {R"({"deviceName":"iPad","model":"iPad13,4","protocolVersion":2})", {"iPad", "iPad13,4", 2}},
      {R"({"model":"m","protocolVersion":-9223372036854775808,"deviceName":"d"})",
       {"d", "m", INT64_MIN}},
      {R"({"deviceName":"d","foo":1,"model":"m","bar":{"x":[1,{"y":null}]},"protocolVersion":9223372036854775807})",
       {"d", "m", INT64_MAX}},
      {R"(["d","m",2])", {"d", "m", 2}},
      {R"({"deviceName":"d","DeviceName":5,"model":"m","protocolVersion":2})", {"d", "m", 2}},
  };
  expect_all_parse<ClientHello>(cases);
}

TEST(ClientHelloTest, Fails) {
  const std::vector<Bad> cases = {
      {R"({"deviceName":"a","deviceName":"b","model":"m","protocolVersion":2})",
       "duplicate field `deviceName`"},
      {R"({"deviceName":"a","protocolVersion":2})", "missing field `model`"},
      {R"({"DeviceName":"a","model":"m","protocolVersion":2})", "missing field `deviceName`"},
      {R"({})", "missing field `deviceName`"},
      {R"({"deviceName":null,"model":"m","protocolVersion":2})",
       "invalid type: null, expected a string"},
      {R"({"deviceName":"d","model":"m","protocolVersion":"x"})",
       "invalid type: string \"x\", expected i64"},
      {R"({"deviceName":"d","model":"m","protocolVersion":2.5})",
       "invalid type: floating point `2.5`, expected i64"},
      {R"({"deviceName":"d","model":"m","protocolVersion":2.0})",
       "invalid type: floating point `2.0`, expected i64"},
      {R"({"deviceName":"d","model":"m","protocolVersion":2e0})",
       "invalid type: floating point `2.0`, expected i64"},
      {R"({"deviceName":"d","model":"m","protocolVersion":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"deviceName":"d","model":"m","protocolVersion":true})",
       "invalid type: boolean `true`, expected i64"},
      {R"({"deviceName":["d"],"model":"m","protocolVersion":2})",
       "invalid type: sequence, expected a string"},
      {R"({"deviceName":{},"model":"m","protocolVersion":2})",
       "invalid type: map, expected a string"},
      {R"({"deviceName":7,"model":"m","protocolVersion":2})",
       "invalid type: integer `7`, expected a string"},
      {R"("hello")", "invalid type: string \"hello\", expected struct ClientHello"},
      {R"("a\"b")", "invalid type: string \"a\\\"b\", expected struct ClientHello"},
      {R"(null)", "invalid type: null, expected struct ClientHello"},
      {R"(["d"])", "missing field `model`"},
      {R"([])", "missing field `deviceName`"},
      {R"(["d","m",2,3])", "invalid length 4, expected struct ClientHello with 3 elements"},
      {R"(["d","m",2,3,4])", "invalid length 5, expected struct ClientHello with 3 elements"},
      {R"({"deviceName":"d","model":"m","protocolVersion":2} x)", "trailing characters"},
      // The first fault in reading order wins.
      {R"({"deviceName":1,"deviceName":"d"})", "invalid type: integer `1`, expected a string"},
      {R"({"deviceName":"d","deviceName":1})", "duplicate field `deviceName`"},
  };
  expect_all_fail<ClientHello>(cases);
}

TEST(PairRequestTest, GrantMinutesRange) {
  const std::vector<Good<PairRequest>> good = {
      {R"({"deviceName":"d","model":"m"})", {"d", "m", std::nullopt}},
      {R"({"deviceName":"d","model":"m","grantMinutes":null})", {"d", "m", std::nullopt}},
      {R"({"deviceName":"d","model":"m","grantMinutes":0})", {"d", "m", 0u}},
      {R"({"deviceName":"d","model":"m","grantMinutes":4294967295})", {"d", "m", 4294967295u}},
      {R"(["d","m"])", {"d", "m", std::nullopt}},
      {R"(["d","m",null])", {"d", "m", std::nullopt}},
      {R"(["d","m",30])", {"d", "m", 30u}},
  };
  expect_all_parse<PairRequest>(good);
  const std::vector<Bad> bad = {
      {R"({"deviceName":"d","model":"m","grantMinutes":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"deviceName":"d","model":"m","grantMinutes":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"deviceName":"d","model":"m","grantMinutes":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      // null still counts as the key being there.
      {R"({"deviceName":"d","model":"m","grantMinutes":null,"grantMinutes":5})",
       "duplicate field `grantMinutes`"},
      {R"(["d","m",1,2])", "invalid length 4, expected struct PairRequest with 3 elements"},
  };
  expect_all_fail<PairRequest>(bad);
}

constexpr std::string_view kFullStreamConfig =
    R"({"maxWidth":2732,"maxHeight":2048,"fps":60,"bitrateKbps":20000,"codec":"h264",)"
    R"("adaptiveBitrate":true,"audio":false,"startBitrateKbps":8000,)"
    R"("virtualDisplay":{"width":1366,"height":1024,"name":"iPad"},"displayID":256})";

TEST(StreamConfigTest, Parses) {
  StreamConfig minimal{1920, 1080, 60, 10000, Codec::Hevc, false, true, {}, {}, {}};
  StreamConfig full{2732, 2048, 60, 20000, Codec::H264, true, false, 8000,
                    VirtualDisplayRequest{1366, 1024, "iPad"}, 256u};
  const std::vector<Good<StreamConfig>> cases = {
      {R"({"maxWidth":1920,"maxHeight":1080,"fps":60,"bitrateKbps":10000,"codec":"hevc","adaptiveBitrate":false,"audio":true})",
       minimal},
      {kFullStreamConfig, full},
      {R"({"maxWidth":1920,"maxHeight":1080,"fps":60,"bitrateKbps":10000,"codec":"hevc","adaptiveBitrate":false,"audio":true,"startBitrateKbps":null,"virtualDisplay":null,"displayID":null})",
       minimal},
      {R"([1920,1080,60,10000,"hevc",false,true])", minimal},
      {R"([2732,2048,60,20000,"h264",true,false,8000,[1366,1024,"iPad"],256])", full},
      {R"({"maxWidth":1920,"maxHeight":1080,"fps":60,"bitrateKbps":10000,"codec":"hevc","adaptiveBitrate":false,"audio":true,"displayID":0})",
       StreamConfig{1920, 1080, 60, 10000, Codec::Hevc, false, true, {}, {}, 0u}},
      {R"({"maxWidth":1920,"maxHeight":1080,"fps":60,"bitrateKbps":10000,"codec":"hevc","adaptiveBitrate":false,"audio":true,"displayID":4294967295})",
       StreamConfig{1920, 1080, 60, 10000, Codec::Hevc, false, true, {}, {}, 4294967295u}},
  };
  expect_all_parse<StreamConfig>(cases);
}

TEST(StreamConfigTest, Fails) {
  const std::vector<Bad> cases = {
      {R"({"maxWidth":1920,"maxHeight":1080,"fps":60,"bitrateKbps":10000,"codec":"hevc","adaptiveBitrate":false})",
       "missing field `audio`"},
      {R"({"maxWidth":1920,"maxHeight":1080,"fps":60,"bitrateKbps":10000,"codec":"vp9","adaptiveBitrate":false,"audio":true})",
       "unknown variant `vp9`, expected `hevc` or `h264`"},
      {R"({"maxWidth":1920,"maxHeight":1080,"fps":60,"bitrateKbps":10000,"codec":"HEVC","adaptiveBitrate":false,"audio":true})",
       "unknown variant `HEVC`, expected `hevc` or `h264`"},
      {R"({"maxWidth":1920,"maxHeight":1080,"fps":60,"bitrateKbps":10000,"codec":1,"adaptiveBitrate":false,"audio":true})",
       "invalid type: integer `1`, expected enum Codec"},
      {R"({"maxWidth":1920,"maxHeight":1080,"fps":60,"bitrateKbps":10000,"codec":"hevc","adaptiveBitrate":false,"audio":true,"displayID":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"maxWidth":1920,"maxHeight":1080,"fps":60,"bitrateKbps":10000,"codec":"hevc","adaptiveBitrate":false,"audio":true,"displayID":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"maxWidth":1920.5,"maxHeight":1080,"fps":60,"bitrateKbps":10000,"codec":"hevc","adaptiveBitrate":false,"audio":true})",
       "invalid type: floating point `1920.5`, expected i64"},
      {R"({"maxWidth":1920,"maxHeight":1080,"fps":60,"bitrateKbps":10000,"codec":"hevc","adaptiveBitrate":1,"audio":true})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"maxWidth":1920,"maxHeight":1080,"fps":60,"bitrateKbps":10000,"codec":"hevc","adaptiveBitrate":false,"audio":true,"virtualDisplay":{"width":1,"height":2}})",
       "missing field `name`"},
      {R"({"maxWidth":1920,"maxHeight":1080,"fps":60,"bitrateKbps":10000,"codec":"hevc","adaptiveBitrate":false,"audio":true,"virtualDisplay":"big"})",
       "invalid type: string \"big\", expected struct VirtualDisplayRequest"},
      {R"([1920,1080,60,10000,"hevc",false])", "missing field `audio`"},
      {R"([1920,1080,60,10000,"hevc",false,true,null,null,null,null])",
       "invalid length 11, expected struct StreamConfig with 10 elements"},
  };
  expect_all_fail<StreamConfig>(cases);
}

TEST(SmallRecordsTest, Parse) {
  expect_all_parse<BitrateUpdate>(std::vector<Good<BitrateUpdate>>{
      {R"({"bitrateKbps":5000,"adaptive":true})", {5000, true}},
      {R"([0,false])", {0, false}},
  });
  expect_all_parse<ClientStats>(std::vector<Good<ClientStats>>{
      {R"({"fps":59.94,"rttMs":12})", {59.94, 12.0}},
      {R"({"rttMs":-1e2,"fps":0})", {0.0, -100.0}},
  });
  expect_all_parse<WakeRequest>(std::vector<Good<WakeRequest>>{
      {R"({"macAddresses":["aa:bb:cc:dd:ee:ff","AA-BB-CC-DD-EE-FF"]})",
       {{"aa:bb:cc:dd:ee:ff", "AA-BB-CC-DD-EE-FF"}}},
      {R"({"macAddresses":[]})", {}},
      {R"([["x"]])", {{"x"}}},
  });
  expect_all_parse<FileOffer>(std::vector<Good<FileOffer>>{
      {R"({"id":"6f1c1a2e-0d4b-4d8e-9a51-2b7c3d4e5f60","name":"a.txt","size":18446744073709551615})",
       {"6f1c1a2e-0d4b-4d8e-9a51-2b7c3d4e5f60", "a.txt", UINT64_MAX}},
      {R"({"id":"i","name":"n","size":0})", {"i", "n", 0}},
  });
  expect_all_parse<FileDone>(std::vector<Good<FileDone>>{{R"({"id":"x"})", {"x"}}});
}

TEST(SmallRecordsTest, Fail) {
  expect_all_fail<BitrateUpdate>(std::vector<Bad>{
      {R"({"bitrateKbps":5000})", "missing field `adaptive`"},
      {R"({"bitrateKbps":"5000","adaptive":true})",
       "invalid type: string \"5000\", expected i64"},
  });
  expect_all_fail<ClientStats>(std::vector<Bad>{
      {R"({"fps":"60","rttMs":1})", "invalid type: string \"60\", expected f64"},
      {R"({"fps":null,"rttMs":1})", "invalid type: null, expected f64"},
      {R"({"fps":1e400,"rttMs":1})", "number out of range"},
  });
  expect_all_fail<ClipboardMessage>(std::vector<Bad>{
      {R"({"text":1})", "invalid type: integer `1`, expected a string"},
      {R"({"text":"a","text":"b"})", "duplicate field `text`"},
      {R"(["a","b"])", "invalid length 2, expected struct ClipboardMessage with 1 element"},
  });
  expect_all_fail<WakeRequest>(std::vector<Bad>{
      {R"({"macAddresses":"aa"})", "invalid type: string \"aa\", expected a sequence"},
      {R"({"macAddresses":["aa",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"macAddresses":null})", "invalid type: null, expected a sequence"},
  });
  expect_all_fail<FileOffer>(std::vector<Bad>{
      {R"({"id":"i","name":"n","size":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":"i","name":"n","size":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"id":"i","size":1})", "missing field `name`"},
  });
  expect_all_fail<FileDone>(std::vector<Bad>{{R"({"ID":"x"})", "missing field `id`"}});
}

TEST(AiRequestTest, ParsesAnyKindText) {
  // A kind the host does not know still parses: the automation channel answers it with
  // its unknown-request error instead of ignoring it.
  expect_all_parse<AiRequest>(std::vector<Good<AiRequest>>{
      {R"({"id":7,"kind":"screenshot","displayID":1,"maxSize":1280})",
       {7, "screenshot", 1u, 1280, std::nullopt}},
      {R"({"id":8,"kind":"hello","agentName":"Claude"})",
       {8, "hello", std::nullopt, std::nullopt, "Claude"}},
      {R"({"id":9,"kind":"click"})", {9, "click", std::nullopt, std::nullopt, std::nullopt}},
  });
  expect_all_fail<AiRequest>(std::vector<Bad>{
      {R"({"kind":"hello"})", "missing field `id`"},
      {R"({"id":1,"kind":"screenshot","displayID":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":1,"kind":5})", "invalid type: integer `5`, expected a string"},
  });
}

TEST(AiRequestTest, KindNames) {
  const std::pair<std::string_view, AiKind> known[] = {{"hello", AiKind::Hello},
                                                       {"goodbye", AiKind::Goodbye},
                                                       {"uiTree", AiKind::UiTree},
                                                       {"displays", AiKind::Displays},
                                                       {"screenshot", AiKind::Screenshot}};
  for (auto [text, kind] : known) {
    EXPECT_EQ(parse_ai_kind(text), kind);
    EXPECT_EQ(ai_kind_name(kind), text);
  }
  EXPECT_EQ(parse_ai_kind("uitree").error(),
            "unknown variant `uitree`, expected one of `hello`, `goodbye`, `uiTree`, "
            "`displays`, `screenshot`");
}

TEST(SignalTest, Parses) {
  expect_all_parse<Signal>(std::vector<Good<Signal>>{
      {R"({"session":"s","family":null,"kind":"offer","sdp":"v=0","mid":null,"line":null})",
       {"s", std::nullopt, "offer", "v=0", std::nullopt, std::nullopt}},
      {R"({"session":"s","kind":"candidate","sdp":"c","mid":"0","line":65535,"family":"ipv6"})",
       {"s", "ipv6", "candidate", "c", "0", std::uint16_t{65535}}},
      {R"(["s",null,"answer","v=0"])", {"s", std::nullopt, "answer", "v=0", std::nullopt, std::nullopt}},
  });
  expect_all_fail<Signal>(std::vector<Bad>{
      {R"({"session":"s","kind":"candidate","sdp":"c","line":65536})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"session":"s","kind":"offer"})", "missing field `sdp`"},
  });
}

TEST(VpnSignalTest, Parses) {
  VpnSignal full{"candidate", "r", "c", "Y2g=", "a2V5", "192.0.2.1", std::uint16_t{51820},
                 "10.0.0.2", "10.0.0.1", std::int64_t{1700000000}, "c2ln", "b2Zm"};
  expect_all_parse<VpnSignal>(std::vector<Good<VpnSignal>>{
      {R"({"action":"stop","requestID":"R"})", VpnSignal{.action = "stop", .request_id = "R"}},
      {R"({"action":"candidate","requestID":"r","code":"c","challenge":"Y2g=","wireGuardPublicKey":"a2V5","endpointAddress":"192.0.2.1","endpointPort":51820,"localAddress":"10.0.0.2","peerAddress":"10.0.0.1","expiresAt":1700000000,"signature":"c2ln","signedOffer":"b2Zm"})",
       full},
  });
  expect_all_fail<VpnSignal>(std::vector<Bad>{
      {R"({"action":"candidate","requestID":"r","endpointPort":65536})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"action":"request"})", "missing field `requestID`"},
      {R"({"action":"request","requestId":"r"})", "missing field `requestID`"},
  });
}

}  // namespace
}  // namespace pellux::proto
