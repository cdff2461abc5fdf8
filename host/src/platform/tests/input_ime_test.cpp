/*
 * Checks the order of steps when text is sent while an IME may be open. A fake IME and fake send
 * and sleep ports write into one list, so a single comparison covers both the steps and their
 * order, without real input or waiting.
 */
#include "platform/input_ime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/input_text.h"

namespace pellux::host::platform {
namespace {

// Records every step in order, so a test sees whether the IME was closed before the
// records went out and opened again only after the wait.
struct Journal final : TextIme {
  bool open = false;
  std::vector<std::string> steps;
  // Returns the state from before the call and logs "ask" when there was nothing to close.
  bool close_if_open() override {
    steps.push_back(open ? "close" : "ask");
    const bool was_open = open;
    open = false;
    return was_open;
  }
  void reopen() override {
    steps.push_back("reopen");
    open = true;
  }
  // The callbacks capture this, so the journal must outlive the ports.
  TextSendPorts ports() {
    return {[this](const std::vector<KeyboardRecord>& r) {
              steps.push_back("send " + std::to_string(r.size()));
            },
            [this](std::chrono::milliseconds d) {
              steps.push_back("sleep " + std::to_string(d.count()));
            }};
  }
};

TEST(SendText, OpenImeIsClosedAroundTheRecordsAndReopenedAfterTheWait) {
  Journal ime;
  ime.open = true;
  // One UTF-16 unit makes two records and a wait of 30 + 1 ms.
  send_text(utf16_units("\u00e9"), ime, ime.ports());
  EXPECT_EQ(ime.steps, (std::vector<std::string>{"close", "send 2", "sleep 31", "reopen"}));
  EXPECT_TRUE(ime.open);
}

TEST(SendText, ClosedImeIsLeftAloneAndNothingWaits) {
  Journal ime;
  send_text(utf16_units("ab"), ime, ime.ports());
  EXPECT_EQ(ime.steps, (std::vector<std::string>{"ask", "send 4"}));
  EXPECT_FALSE(ime.open);
}

TEST(SendText, WaitIsCappedForLongText) {
  Journal ime;
  ime.open = true;
  // 1000 units would give 1030 ms; the cap makes it 500.
  send_text(std::u16string(1000, u'x'), ime, ime.ports());
  EXPECT_EQ(ime.steps, (std::vector<std::string>{"close", "send 2000", "sleep 500", "reopen"}));
}

TEST(SendText, EmptyTextTouchesNothing) {
  Journal ime;
  ime.open = true;
  send_text(u"", ime, ime.ports());
  EXPECT_TRUE(ime.steps.empty());
}

}  // namespace
}  // namespace pellux::host::platform
