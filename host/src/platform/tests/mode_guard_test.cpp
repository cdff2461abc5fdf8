/*
 * Checks that a mode guard restores the display exactly once, whether it is dropped, moved or
 * assigned over. A fake restorer counts its calls.
 */
#include "platform/mode_guard.h"

#include <gtest/gtest.h>

#include <memory>

namespace pellux::host::platform {
namespace {

class CountingRestorer final : public ModeRestorer {
 public:
  // The count is shared because the guard owns the restorer, and the test reads the number after
  // both are gone.
  explicit CountingRestorer(std::shared_ptr<int> count) : count_(std::move(count)) {}
  std::int64_t restore() override {
    ++*count_;
    return 0;
  }

 private:
  std::shared_ptr<int> count_;
};

ModeGuard guard(const std::shared_ptr<int>& count) {
  return ModeGuard(std::make_unique<CountingRestorer>(count));
}

TEST(ModeGuard, RestoresOnceWhenDropped) {
  auto count = std::make_shared<int>(0);
  {
    ModeGuard g = guard(count);
    EXPECT_EQ(*count, 0);
  }
  EXPECT_EQ(*count, 1);
}

TEST(ModeGuard, MovingHandsOverTheRestoreAssigningRestoresTheOldMode) {
  auto first = std::make_shared<int>(0), second = std::make_shared<int>(0);
  {
    // The optional lets the moved-from guard be destroyed while its successor still lives.
    std::optional<ModeGuard> held = guard(first);
    ModeGuard moved = std::move(*held);
    held.reset();
    EXPECT_EQ(*first, 0) << "the moved-from guard restored";
    moved = guard(second);
    EXPECT_EQ(*first, 1) << "the replaced guard must restore its display";
    EXPECT_EQ(*second, 0);
  }
  // Still 1 at the end: the scope's exit restores only the second display.
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*second, 1);
}

}  // namespace
}  // namespace pellux::host::platform
