#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "linux/atspi_element.h"

namespace pellux::host::linux_desktop {
namespace {

using namespace std::chrono_literals;

// One call that takes its whole time-out stands for a hung application: the calls after it
// are not made at all, and answer their fallback at once.
TEST(AtspiCallGuard, ACallThatUsesItsTimeOutEndsTheCallsAfterIt) {
  AtspiCallGuard guard(30ms);
  int made = 0;
  EXPECT_EQ(guard.call([&] { return ++made; }, -1), 1);
  EXPECT_FALSE(guard.given_up()) << "a quick call";
  EXPECT_EQ(guard.call(
                [&] {
                  std::this_thread::sleep_for(30ms);
                  return ++made;
                },
                -1),
            2)
      << "the slow call's own answer still counts";
  EXPECT_TRUE(guard.given_up());
  EXPECT_EQ(guard.call([&] { return ++made; }, -1), -1);
  EXPECT_EQ(made, 2);
}

}  // namespace
}  // namespace pellux::host::linux_desktop
