/*
 * Checks the relay client's rules one at a time: how the relay setting becomes a list, how probe
 * results are ordered, what the host sends, how the relay's lines are cut and read, and how
 * retries and incoming sessions are paced. The text rules are tables of input and whole expected
 * result, so a changed rule shows up as a differing row. Times are passed in or returned as plain
 * values, so no test has to sleep.
 */
#include "relay/relay_rules.h"

#include <gtest/gtest.h>

#include <array>

#include <nlohmann/json.hpp>

#include "common/encoding.h"
#include "handshake/digits.h"
#include "handshake/labels.h"
#include "log/log.h"
#include "relay/tests/proof_check.h"

namespace pellux::host::relay {
namespace {

using namespace std::chrono_literals;

// One row of the relay list table. The first value inside `expected` is true only in the rows
// where the text that counts says "off"; the second holds the relays in the order they were
// written.
struct ListCase {
  std::string_view setting;
  std::string_view default_relay;
  RelayList expected;
};

TEST(RelayList, SettingDefaultAndOff) {
  // "off" is matched after trimming and without regard to case, but only as the whole text, so
  // "offline" is a host name. A blank setting falls back to the default, which follows the same
  // rules. Commas and semicolons both separate, empty items vanish, and 47900 is added where no
  // port is given.
  const ListCase cases[] = {
      {"off", "", {true, {}}},
      {"  OfF\t", "relay.example:1", {true, {}}},
      {"", "", {false, {}}},  // no default relay configured: no relay either
      {"  ", "d.example", {false, {"d.example:47900"}}},
      {"", " off ", {true, {}}},
      {"10.0.0.4, 10.0.0.5;10.0.0.6:5000", "", {false, {"10.0.0.4:47900", "10.0.0.5:47900", "10.0.0.6:5000"}}},
      {" a ,, ; b:7 ", "", {false, {"a:47900", "b:7"}}},
      {"[::1]:5000,relay.example", "", {false, {"[::1]:5000", "relay.example:47900"}}},
      {"offline", "", {false, {"offline:47900"}}},
  };
  for (const ListCase& c : cases) {
    EXPECT_EQ(parse_relay_list(c.setting, c.default_relay), c.expected) << "`" << c.setting << "`";
  }
}

TEST(RelayOrder, FastestFirstFailuresLastInConfiguredOrderUnstartedDropped) {
  const std::vector<ProbeResult> probes = {
      {"down-a:1", true, std::nullopt},
      {"slow:1", true, 40ms},
      {"no-thread:1", false, std::nullopt},
      {"down-b:1", true, std::nullopt},
      {"fast:1", true, 3ms},
  };
  // 3 ms goes before 40 ms, and the two started probes without a time keep their listed order. The
  // entry marked false is left out altogether, although it lacks a time just as they do.
  EXPECT_EQ(order_relays(probes), (std::vector<std::string>{"fast:1", "slow:1", "down-a:1", "down-b:1"}));
}

// A seed of 32 equal bytes gives the same key on every run, so a failure can be repeated.
proto::crypto::Ed25519Key key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return proto::crypto::Ed25519Key::from_seed(seed);
}

TEST(RelayLines, RegistrationHasSortedMembersAndThePaddedKey) {
  const auto key = key_of(9);
  const std::string id = proto::fingerprint_digits(key.public_key());
  const std::string line = registration_line(id, key.public_key());
  // Compared as raw text, because parsing would hide the member order and the closing newline.
  EXPECT_EQ(line, R"({"id":")" + id + R"(","key":")" + proto::base64_encode(key.public_key()) +
                      R"(","role":"host","v":2})" + "\n");
  // Padded Base64 turns 32 bytes into 44 characters: 30 bytes give 40, and the last two give three
  // characters and one "=".
  EXPECT_EQ(proto::base64_encode(key.public_key()).size(), 44u);
}

TEST(RelayLines, ProofSignsLabelNonceAndTheTwelveDigits) {
  const auto key = key_of(3);
  // The zero byte, the newline byte and 0xff would expose code that handles the nonce as text
  // instead of raw bytes.
  const proto::Bytes nonce = {0x00, 0x0a, 0xff, 0x10, 0x42};
  const std::string line = proof_line(key, nonce);
  ASSERT_TRUE(line.ends_with("}\n"));
  const auto json = nlohmann::json::parse(line);
  // nlohmann::json sorts members by name, so the parsed object cannot show which one was written
  // first; the text can.
  EXPECT_EQ(line.substr(0, 8), R"({"sig":")");
  EXPECT_EQ(json["type"], "proof");
  const auto sig = proto::base64_decode(json["sig"].get<std::string>());
  // An assertion, not an expectation, because the next line dereferences the result.
  ASSERT_TRUE(sig.has_value());
  ASSERT_EQ(sig->size(), 64u);
  EXPECT_EQ(json["sig"].get<std::string>().size(), 88u);

  EXPECT_TRUE(testing::proves(line, key.public_key(), nonce));
  // The same signature does not prove another nonce: a proof cannot be replayed.
  proto::Bytes other = nonce;
  // Changes a single bit, 0x00 to 0x01, and leaves the length alone, so only the content can make
  // the check fail.
  other[0] ^= 1;
  EXPECT_FALSE(testing::proves(line, key.public_key(), other));
}

// Flattens a message into one text so the table can compare kind and content together. std::visit
// needs an overload for each alternative, so a new kind of message that none accepts does not
// compile until it gets one here.
std::string describe(const ControlMessage& m) {
  struct {
    std::string operator()(const Challenge& c) { return "challenge " + proto::hex_lower(c.nonce); }
    std::string operator()(const Registered& r) { return "registered " + r.verified; }
    std::string operator()(const Ping&) { return "ping"; }
    std::string operator()(const Incoming& i) { return "incoming " + i.session; }
    std::string operator()(const Refused& r) { return "refused " + r.error; }
    std::string operator()(const Ignored&) { return "ignored"; }
  } visitor;
  return std::visit(visitor, m);
}

TEST(RelayLines, WhatEachRelayLineAsks) {
  // A challenge or incoming line with a missing or mistyped member is ignored, while registered
  // and error lines keep the JSON text of whatever value came, or null. That text stays escaped,
  // so a newline inside an error does not break the line. "AAr/" decodes to the bytes 00 0a ff.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"type":"challenge","nonce":"AAr/"})", "challenge 000aff"},
      {R"({"type":"challenge","nonce":"not base64!"})", "ignored"},
      {R"({"type":"challenge"})", "ignored"},
      {R"({"type":"challenge","nonce":7})", "ignored"},
      {R"({"type":"registered","verified":true})", "registered true"},
      {R"({"type":"registered","verified":"yes"})", "registered \"yes\""},
      {R"({"type":"registered"})", "registered null"},
      {R"({"type":"ping","extra":1})", "ping"},
      {R"({"session":"s-1","type":"incoming"})", "incoming s-1"},
      {R"({"type":"incoming","session":12})", "ignored"},
      {R"({"type":"incoming"})", "ignored"},
      {R"({"type":"error","error":"bad_proof"})", "refused \"bad_proof\""},
      {R"({"type":"error","error":{"code":1}})", "refused {\"code\":1}"},
      {R"({"type":"error"})", "refused null"},
      {R"({"type":"error","error":"a\nforged line"})", "refused \"a\\nforged line\""},
      {R"({"type":"welcome"})", "ignored"},
      {R"({"type":5})", "ignored"},
      {R"([1,2])", "ignored"},
      {R"("ping")", "ignored"},
  };
  for (const auto& [line, expected] : cases) {
    auto parsed = parse_control_line(line);
    // Ignored is still a successful parse; valid JSON of an unexpected shape must not be reported
    // as an error.
    ASSERT_TRUE(parsed.has_value()) << line;
    EXPECT_EQ(describe(*parsed), expected) << line;
  }
}

TEST(RelayLines, ALineThatIsNotJsonIsAProtocolErrorWithTheParsersText) {
  // The text is the JSON parser's own, as its exception would carry it.
  for (std::string_view line : {"{\"type\":", "ping", "", "{} trailing", "[[[1]]"}) {
    // Taken from the JSON library at run time, so the test does not depend on how the library
    // words its messages.
    std::string expected;
    try {
      const auto ignored = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception& e) {
      expected = std::string("protocol: ") + log_safe(e.what());
    }
    auto parsed = parse_control_line(line);
    ASSERT_FALSE(parsed.has_value()) << line;
    EXPECT_EQ(parsed.error(), expected) << line;
  }
}

TEST(RelayLineReader, CutsLinesAcrossReads) {
  LineReader reader;
  ASSERT_TRUE(reader.feed("{\"a\":1}\n{\"b\"").has_value());
  EXPECT_EQ(reader.next(), "{\"a\":1}");
  // The half line stays inside the reader; nullopt means that more input is needed.
  EXPECT_EQ(reader.next(), std::nullopt);
  ASSERT_TRUE(reader.feed(":2}\n\n").has_value());
  EXPECT_EQ(reader.next(), "{\"b\":2}");
  // An empty line is returned as an empty string, which callers must keep apart from nullopt.
  EXPECT_EQ(reader.next(), "");
  EXPECT_EQ(reader.next(), std::nullopt);
}

TEST(RelayLineReader, BoundsTheLineAtItsLimitWhetherOrNotItsEndCame) {
  {
    LineReader reader;
    ASSERT_TRUE(reader.feed(std::string(kMaxControlLine, 'x') + "\n").has_value());
    EXPECT_EQ(reader.next()->size(), kMaxControlLine);
  }
  {
    LineReader reader;
    ASSERT_TRUE(reader.feed(std::string(kMaxControlLine - 1, 'x')).has_value());
    // The length carries over between reads: limit − 1 was accepted, and two more bytes make feed
    // itself fail, without waiting for a newline.
    auto fed = reader.feed("yz");  // one over, no line end yet
    ASSERT_FALSE(fed.has_value());
    EXPECT_EQ(fed.error(), "relay line too long");
  }
  {
    // A megabyte in one read is refused without being kept.
    LineReader reader;
    EXPECT_FALSE(reader.feed(std::string(1 << 20, 'x')).has_value());
  }
}

TEST(RelayBackoff, DoublesUpToThirtyAndStartsOver) {
  Backoff backoff;
  std::vector<long> waits;
  for (int i = 0; i < 8; ++i) waits.push_back(static_cast<long>(backoff.next().count()));
  // Doubling 16 would give 32, so the cap of 30 applies from the sixth wait on.
  EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
  backoff.reset();
  EXPECT_EQ(backoff.next(), 1s);
  EXPECT_EQ(backoff.next(), 2s);
}

TEST(RelayIncomingLimiter, AtMostEightWithinAnyOneSecond) {
  IncomingLimiter limiter;
  const std::chrono::steady_clock::time_point t0{};
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(limiter.admit(t0 + i * 100ms)) << i;
  // The eight admitted at 0 to 700 ms are all less than a second old here.
  EXPECT_FALSE(limiter.admit(t0 + 900ms));
  EXPECT_FALSE(limiter.admit(t0 + 999ms));
  // Also shows that the refusals at 900 and 999 ms took no place; had they counted, this one would
  // be refused too.
  EXPECT_TRUE(limiter.admit(t0 + 1000ms));  // the first one left the window
  // The window now holds 100 to 700 ms and 1000 ms, which is eight again.
  EXPECT_FALSE(limiter.admit(t0 + 1050ms));
}

}  // namespace
}  // namespace pellux::host::relay
