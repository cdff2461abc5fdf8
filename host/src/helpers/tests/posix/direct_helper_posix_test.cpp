// The helper supervision against fake helper programs: small shell scripts that record
// what they are given and print the lines a test needs.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/direct_helper.h"
#include "msg/codec.h"
#include "support/recording_connection.h"

namespace pellux::host::helpers {
namespace {

namespace fs = std::filesystem;
using test_support::RecordingConnection;

constexpr auto kBound = std::chrono::seconds(10);  // only a guard against hanging
constexpr const char* kSession = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr const char* kSdp = "v=0\r\na=fingerprint:sha-256 AB:CD\r\n";

proto::Signal offer(std::string session = kSession) { return {std::move(session), {}, "offer", kSdp, {}, {}}; }
proto::Signal answer(std::string session = kSession) { return {std::move(session), {}, "answer", kSdp, {}, {}}; }
proto::Signal candidate(int n, std::string session = kSession) {
  return {std::move(session), {}, "candidate", "candidate:" + std::to_string(n) + " 1 udp 1 127.0.0.1 9 typ host",
          std::string("0"), 0};
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "pellux-helpers-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

  // An executable shell script in this folder.
  fs::path script(const std::string& name, const std::string& body) const {
    const fs::path file = path_ / name;
    std::ofstream(file) << "#!/bin/sh\ncd '" << path_.string() << "'\n" << body << "\n";
    ::chmod(file.c_str(), 0755);
    return file;
  }

  std::vector<std::string> lines(const std::string& name) const {
    std::ifstream in(path_ / name);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

 private:
  fs::path path_;
};

// Waits for the helper's process to end on its own (it has read all its input).
void wait_for_exit(DirectHelper& helper) {
  ASSERT_TRUE(helper.process);
  helper.process->close_stdin();
  ASSERT_TRUE(helper.process->wait(kBound).has_value()) << "the fake helper did not end";
}

std::vector<std::string> signal_payloads(const RecordingConnection& connection) {
  std::vector<std::string> out;
  for (const auto& frame : connection.frames()) {
    EXPECT_EQ(frame.kind, proto::MessageKind::Signal);
    out.emplace_back(frame.payload.begin(), frame.payload.end());
  }
  return out;
}

TEST(DirectHelper, StartsTheProgramWithThePortAndRelaysBothWays) {
  TempFolder dir;
  const std::string answer_line = proto::to_json(answer());
  const std::string candidate_line = proto::to_json(candidate(1));
  const fs::path program = dir.script("peer", "printf '%s\\n' \"$@\" > args\nIFS= read -r offer\n"
                                              "printf '%s\\n' \"$offer\" > offer\n"
                                              "printf '%s\\n' '" + answer_line + "' '" + candidate_line + "'\n"
                                              "exec cat > rest");
  RecordingConnection connection;
  auto helper = start_direct_helper(program, offer(), 47800, connection.sender());
  ASSERT_TRUE(helper) << helper.error();
  ASSERT_TRUE(connection.wait_for_frames(2));
  ASSERT_TRUE(forward_candidate(**helper, candidate(7)));
  ASSERT_TRUE(forward_candidate(**helper, candidate(8, "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B")));
  wait_for_exit(**helper);
  stop_helper(**helper);

  EXPECT_EQ(dir.lines("args"), (std::vector<std::string>{"-port", "47800"}));
  EXPECT_EQ(dir.lines("offer"), std::vector<std::string>{proto::to_json(offer())});
  EXPECT_EQ(dir.lines("rest"), (std::vector<std::string>{proto::to_json(candidate(7)),
                                                         proto::to_json(candidate(8, "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"))}));
  helper->reset();
  connection.finish();
  EXPECT_EQ(signal_payloads(connection), (std::vector<std::string>{answer_line, candidate_line}));
}

TEST(DirectHelper, ForwardsAtMost64CandidatesOfItsOwnSession) {
  TempFolder dir;
  const fs::path program = dir.script("peer", "IFS= read -r offer\nexec cat > candidates");
  RecordingConnection connection;
  auto helper = start_direct_helper(program, offer(), 1, connection.sender());
  ASSERT_TRUE(helper) << helper.error();
  EXPECT_EQ(forward_candidate(**helper, candidate(0, "00000000-0000-0000-0000-000000000000")),
            std::unexpected(std::string("candidate")));
  EXPECT_EQ(forward_candidate(**helper, answer()), std::unexpected(std::string("candidate")));
  for (int i = 1; i <= 64; ++i) ASSERT_TRUE(forward_candidate(**helper, candidate(i))) << i;
  EXPECT_EQ(forward_candidate(**helper, candidate(65)), std::unexpected(std::string("candidate")));
  wait_for_exit(**helper);
  EXPECT_EQ(dir.lines("candidates").size(), 64u);
}

TEST(DirectHelper, StartFailures) {
  TempFolder dir;
  RecordingConnection connection;
  auto missing = start_direct_helper(dir.path() / "pellux-direct-peer", offer(), 1, connection.sender());
  EXPECT_EQ(missing.error(), "helper unavailable");
  auto not_offer = start_direct_helper(dir.script("peer", "exit 0"), answer(), 1, connection.sender());
  EXPECT_EQ(not_offer.error(), "offer");
}

TEST(DirectHelper, StopEndsAHelperThatIgnoresItsInputAndSignals) {
  TempFolder dir;
  const fs::path program = dir.script("peer", "trap '' TERM INT HUP\nIFS= read -r offer\nexec sleep 1000");
  RecordingConnection connection;
  auto helper = start_direct_helper(program, offer(), 1, connection.sender());
  ASSERT_TRUE(helper) << helper.error();
  const auto start = std::chrono::steady_clock::now();
  stop_helper(**helper);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
  EXPECT_FALSE((*helper)->process);
  EXPECT_FALSE((*helper)->reader.joinable());
  EXPECT_EQ(forward_candidate(**helper, candidate(1)), std::unexpected(std::string("stdin")));
}

// The reader's rules over whole outputs: what reaches the client of each.
TEST(RelayHelperOutput, EndsAtTheFirstLineThatBreaksARule) {
  const std::string a = proto::to_json(answer());
  const std::string c1 = proto::to_json(candidate(1));
  const std::string c2 = proto::to_json(candidate(2));
  std::string sixty_six;
  std::vector<std::string> first_65{a};
  sixty_six += a + "\n";
  for (int i = 1; i <= 65; ++i) {
    sixty_six += proto::to_json(candidate(i)) + "\n";
    if (i <= 64) first_65.push_back(proto::to_json(candidate(i)));
  }
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> forwarded;
  };
  const Case cases[] = {
      {"answer and candidates", a + "\n" + c1 + "\n" + c2 + "\n", {a, c1, c2}},
      {"a line of kind offer", a + "\n" + proto::to_json(offer()) + "\n" + c1 + "\n", {a}},
      {"another session", a + "\n" + proto::to_json(candidate(1, "00000000-0000-0000-0000-000000000000")) + "\n" + c2 + "\n", {a}},
      {"not JSON", a + "\nAmbrine\n" + c1 + "\n", {a}},
      {"a last line without newline", a + "\n" + c1, {a}},
      {"a line of a megabyte", a + "\n" + std::string(1 << 20, 'x') + "\n" + c1 + "\n", {a}},
      {"66 lines", sixty_six, first_65},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    std::ofstream(dir.path() / "out", std::ios::binary | std::ios::trunc) << c.output;
    auto child = os::ChildProcess::spawn("/bin/cat", std::vector<std::string>{(dir.path() / "out").string()});
    ASSERT_TRUE(child) << child.error();
    RecordingConnection connection;
    relay_helper_output(child->take_stdout(), kSession, connection.sender());
    (void)child->wait(kBound);
    connection.finish();
    EXPECT_EQ(signal_payloads(connection), c.forwarded) << c.name;
  }
}

TEST(RelayHelperOutput, SendsNothingOnceTheClientConnectionFailed) {
  const std::string a = proto::to_json(answer());
  auto child = os::ChildProcess::spawn("/bin/sh", std::vector<std::string>{"-c", "printf '%s\\n' '" + a + "' '" + a + "'"});
  ASSERT_TRUE(child) << child.error();
  RecordingConnection connection;
  connection.fail_writes();
  relay_helper_output(child->take_stdout(), kSession, connection.sender());
  connection.finish();
  EXPECT_LE(connection.frames().size(), 1u);
}

// The session's list: the dispatch of offers and candidates.
TEST(DirectHelpers, AThirdOfferIsIgnoredEvenAfterBothHelpersEnded) {
  TempFolder dir;
  const fs::path program = dir.script("peer", "IFS= read -r offer\nprintf '%s\\n' \"$offer\" >> offers");
  RecordingConnection connection;
  DirectHelpers list(program, 1, connection.sender());
  list.on_signal(proto::to_bytes(proto::to_json(offer("00000000-0000-0000-0000-00000000000a"))));
  list.on_signal(proto::to_bytes(proto::to_json(offer("00000000-0000-0000-0000-00000000000b"))));
  ASSERT_EQ(list.helpers().size(), 2u);
  for (const auto& h : list.helpers()) wait_for_exit(*h);
  list.on_signal(proto::to_bytes(proto::to_json(offer("00000000-0000-0000-0000-00000000000c"))));
  EXPECT_EQ(list.helpers().size(), 2u);
  EXPECT_EQ(dir.lines("offers").size(), 2u);
}

// The stun_server setting reaches the program as one "-stun=" argument; without it the
// program keeps its own default.
TEST(DirectHelpers, TheStunSettingIsPassedOnlyWhenSet) {
  TempFolder dir;
  const fs::path program = dir.script("peer", "printf '%s\\n' \"$@\" >> args\nIFS= read -r offer");
  RecordingConnection connection;
  DirectHelpers with(program, 47800, connection.sender(), "-stun.example.net:3479");
  with.on_signal(proto::to_bytes(proto::to_json(offer("00000000-0000-0000-0000-00000000000a"))));
  ASSERT_EQ(with.helpers().size(), 1u);
  wait_for_exit(*with.helpers()[0]);
  DirectHelpers without(program, 47800, connection.sender());
  without.on_signal(proto::to_bytes(proto::to_json(offer("00000000-0000-0000-0000-00000000000b"))));
  ASSERT_EQ(without.helpers().size(), 1u);
  wait_for_exit(*without.helpers()[0]);
  EXPECT_EQ(dir.lines("args"), (std::vector<std::string>{"-port", "47800", "-stun=-stun.example.net:3479", "-port", "47800"}));
}

TEST(DirectHelpers, RoutesBySessionIgnoringCaseAndDropsTheRest) {
  TempFolder dir;
  const fs::path program = dir.script("peer", "IFS= read -r offer\nexec cat > /dev/null");
  RecordingConnection connection;
  DirectHelpers list(program, 1, connection.sender());
  const std::string lower = "abcdef00-0000-0000-0000-00000000000a";
  const std::string upper = "ABCDEF00-0000-0000-0000-00000000000A";
  list.on_signal(proto::to_bytes(proto::to_json(offer(lower))));
  list.on_signal(proto::to_bytes(proto::to_json(offer(upper))));  // the same attempt again
  ASSERT_EQ(list.helpers().size(), 1u);
  list.on_signal(proto::to_bytes(proto::to_json(candidate(1, upper))));
  list.on_signal(proto::to_bytes(proto::to_json(candidate(2, "00000000-0000-0000-0000-000000000000"))));
  proto::Signal bad = candidate(3, lower);
  bad.line = 16;
  list.on_signal(proto::to_bytes(proto::to_json(bad)));
  list.on_signal(proto::to_bytes(std::string("{\"session\":\"") + lower + "\",\"kind\":\"candidate\",\"sdp\":\"candidate:\xff\xfe\xfd\xfc\",\"line\":0}"));
  EXPECT_EQ(list.helpers()[0]->candidates_forwarded, 1u);
  for (int i = 0; i < 10'000; ++i) list.on_signal(proto::to_bytes(proto::to_json(candidate(i, lower))));
  EXPECT_EQ(list.helpers()[0]->candidates_forwarded, 64u);
  list.stop_all();
  EXPECT_FALSE(list.helpers()[0]->process);
}

TEST(DirectHelpers, WithoutTheProgramOffersStartNothing) {
  RecordingConnection connection;
  DirectHelpers missing(std::unexpected(std::string("helper path")), 1, connection.sender());
  missing.on_signal(proto::to_bytes(proto::to_json(offer())));
  EXPECT_TRUE(missing.helpers().empty());
  TempFolder dir;
  DirectHelpers absent(dir.path() / "pellux-direct-peer", 1, connection.sender());
  absent.on_signal(proto::to_bytes(proto::to_json(offer())));
  EXPECT_TRUE(absent.helpers().empty());
}

}  // namespace
}  // namespace pellux::host::helpers
