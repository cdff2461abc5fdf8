#include <gtest/gtest.h>

#include <string>

#include "helpers/direct_helper.h"

namespace pellux::host::helpers {
namespace {

constexpr const char* kSession = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr const char* kAnswerSdp = "v=0\r\na=fingerprint:sha-256 AB:CD\r\n";
constexpr const char* kCandidate = "candidate:1 1 udp 2130706431 127.0.0.1 9 typ host";

constexpr const char* kAnswerSdpJson = "v=0\\r\\na=fingerprint:sha-256 AB:CD\\r\\n";

// One helper line; `sdp` is JSON string content (escaped).
std::string line(const std::string& kind, const std::string& session, const std::string& sdp,
                 const char* extra = "") {
  return R"({"session":")" + session + R"(","kind":")" + kind + R"(","sdp":")" + sdp + "\"" + extra + "}";
}

TEST(SameSession, IgnoresOnlyTheCaseOfAsciiLetters) {
  EXPECT_TRUE(same_session(kSession, "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"));
  EXPECT_FALSE(same_session(kSession, "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4c"));
  EXPECT_FALSE(same_session(kSession, std::string(kSession) + " "));
  EXPECT_FALSE(same_session("a-b", "a_b"));
}

TEST(HelperLineToClient, PassesOnlyAnswersAndCandidatesOfTheHelpersSession) {
  const std::string upper = "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B";
  struct Case {
    const char* name;
    std::string line;
    bool passes;
  };
  const Case cases[] = {
      {"answer", line("answer", kSession, kAnswerSdpJson), true},
      {"candidate", line("candidate", kSession, kCandidate, R"(,"mid":"0","line":0)"), true},
      {"session in other case", line("candidate", upper, kCandidate, R"(,"line":0)"), true},
      {"kind offer", line("offer", kSession, kAnswerSdpJson), false},
      {"another session", line("answer", "00000000-0000-0000-0000-000000000000", kAnswerSdpJson), false},
      {"invalid: candidate with line 16", line("candidate", kSession, kCandidate, R"(,"line":16)"), false},
      {"invalid: answer without fingerprint", line("answer", kSession, "v=0 nothing"), false},
      {"not JSON", "Ambrine direct session ended", false},
      {"invalid UTF-8", "{\"session\":\"" + std::string(kSession) + "\",\"kind\":\"answer\",\"sdp\":\"v=0 \xff\xfe a=fingerprint:sha-256 \"}", false},
      {"deep nesting", "{\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}", false},
  };
  for (const Case& c : cases) {
    auto signal = helper_line_to_client(c.line, kSession);
    EXPECT_EQ(signal.has_value(), c.passes) << c.name << ": " << c.line.substr(0, 200);
  }
  auto answer = helper_line_to_client(line("answer", upper, kAnswerSdpJson), kSession);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->session, upper) << "the helper's own text goes on";
  EXPECT_EQ(answer->sdp, kAnswerSdp);
}

}  // namespace
}  // namespace pellux::host::helpers
