/*
 * Runs is_valid over a table of signals that each differ from a valid offer or candidate by one
 * small change. Two builders supply the valid bases, a helper applies the change to a copy, and
 * one loop compares each verdict with the expected one. Limits are tested in pairs, with the last
 * accepted value next to the first rejected one.
 */
#include "msg/signal_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace pellux::proto {
namespace {

constexpr std::string_view kSession = "6f1c1a2e-0d4b-4d8e-9a51-2b7c3d4e5f60";
// Starts with v=0 and holds a sha-256 fingerprint; the table shows that an offer lacking either
// one is rejected.
const std::string kOfferSdp = "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\na=fingerprint:sha-256 AB:CD\r\n";
const std::string kCandidate = "candidate:1 1 udp 2122260223 192.0.2.1 50000 typ host";

// Positional order is session, family, kind, sdp, mid, line, so this offer has no family, mid or
// line.
Signal offer() { return {std::string(kSession), std::nullopt, "offer", kOfferSdp, std::nullopt, std::nullopt}; }
Signal candidate() {
  return {std::string(kSession), std::nullopt, "candidate", kCandidate, "0", std::uint16_t{0}};
}

struct Case {
  // Printed when the case fails, as the loop gives no index.
  const char* what;
  Signal signal;
  bool valid;
};

// Takes the signal by value, so the change touches only this copy and every case starts from an
// unspoiled base. The auto parameter is needed because each lambda has a type of its own.
Signal with(Signal s, auto change) {
  change(s);
  return s;
}

TEST(SignalRulesTest, Table) {
  const Case cases[] = {
      {"offer", offer(), true},
      {"answer", with(offer(), [](Signal& s) { s.kind = "answer"; }), true},
      {"candidate", candidate(), true},
      {"upper-case session", with(offer(), [](Signal& s) { s.session = "6F1C1A2E-0D4B-4D8E-9A51-2B7C3D4E5F60"; }), true},
      {"family ipv4", with(offer(), [](Signal& s) { s.family = "ipv4"; }), true},
      {"family ipv6", with(candidate(), [](Signal& s) { s.family = "ipv6"; }), true},
      {"family IPv4", with(offer(), [](Signal& s) { s.family = "IPv4"; }), false},
      {"family empty", with(offer(), [](Signal& s) { s.family = ""; }), false},
      {"session 35 chars", with(offer(), [](Signal& s) { s.session.pop_back(); }), false},
      {"session 37 chars", with(offer(), [](Signal& s) { s.session += "0"; }), false},
      {"session dash moved", with(offer(), [](Signal& s) { std::swap(s.session[8], s.session[9]); }), false},
      {"session non-hex", with(offer(), [](Signal& s) { s.session[0] = 'g'; }), false},
      {"session dash in hex place", with(offer(), [](Signal& s) { s.session[0] = '-'; }), false},
      {"offer sdp v=0 only", with(offer(), [](Signal& s) { s.sdp = "v=0"; }), false},  // no fingerprint
      {"offer sdp prefix and fingerprint only", with(offer(), [](Signal& s) { s.sdp = "v=0a=fingerprint:sha-256 "; }), true},
      {"offer sdp not v=0", with(offer(), [](Signal& s) { s.sdp = " " + s.sdp; }), false},
      {"offer without fingerprint", with(offer(), [](Signal& s) { s.sdp = "v=0\r\na=fingerprint:sha-1 AB\r\n"; }), false},
      {"offer sdp 65536 bytes", with(offer(), [](Signal& s) { s.sdp.resize(65'536, 'x'); }), true},
      {"offer sdp 65537 bytes", with(offer(), [](Signal& s) { s.sdp.resize(65'537, 'x'); }), false},
      {"offer needs no line", with(offer(), [](Signal& s) { s.line = std::uint16_t{60000}; s.mid = std::string(100, 'm'); }), true},
      {"candidate without line", with(candidate(), [](Signal& s) { s.line.reset(); }), false},
      {"candidate line 15", with(candidate(), [](Signal& s) { s.line = std::uint16_t{15}; }), true},
      {"candidate line 16", with(candidate(), [](Signal& s) { s.line = std::uint16_t{16}; }), false},
      {"candidate without mid", with(candidate(), [](Signal& s) { s.mid.reset(); }), true},
      {"candidate mid 64 bytes", with(candidate(), [](Signal& s) { s.mid = std::string(64, 'm'); }), true},
      {"candidate mid 65 bytes", with(candidate(), [](Signal& s) { s.mid = std::string(65, 'm'); }), false},
      {"candidate sdp 10 bytes", with(candidate(), [](Signal& s) { s.sdp = "candidate:"; }), true},
      {"candidate sdp 9 bytes", with(candidate(), [](Signal& s) { s.sdp = "candidate"; }), false},
      {"candidate sdp 2048 bytes", with(candidate(), [](Signal& s) { s.sdp.resize(2'048, 'x'); }), true},
      {"candidate sdp 2049 bytes", with(candidate(), [](Signal& s) { s.sdp.resize(2'049, 'x'); }), false},
      {"candidate sdp without prefix", with(candidate(), [](Signal& s) { s.sdp = "a=" + s.sdp; }), false},
      {"candidate with offer sdp", with(candidate(), [](Signal& s) { s.sdp = kOfferSdp; }), false},
      {"kind Offer", with(offer(), [](Signal& s) { s.kind = "Offer"; }), false},
      {"kind bye", with(offer(), [](Signal& s) { s.kind = "bye"; }), false},
      {"kind empty", with(offer(), [](Signal& s) { s.kind = ""; }), false},
  };
  // EXPECT keeps the loop going, so one run reports all wrong verdicts.
  for (const auto& c : cases) EXPECT_EQ(is_valid(c.signal), c.valid) << c.what;
}

}  // namespace
}  // namespace pellux::proto
