#include "main/background.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_name.h"

namespace pellux::host::startup {
namespace {

using namespace std::chrono_literals;

TEST(SpawnDetached, NamesTheThreadAndContainsItsExceptions) {
  // The promises move into the bodies: a detached thread must not touch the test's stack.
  std::promise<std::string> name;
  auto named = name.get_future();
  ASSERT_TRUE(spawn_detached("vc-test", [p = std::move(name)]() mutable {
                p.set_value(proto::current_thread_name());
              }).has_value());
  EXPECT_EQ(named.get(), "vc-test");

  // A body that throws ends its thread, not the process.
  std::promise<void> thrown;
  auto done = thrown.get_future();
  ASSERT_TRUE(spawn_detached("vc-test-throw", [p = std::move(thrown)]() mutable {
                p.set_value();
                throw std::runtime_error("boom");
              }).has_value());
  done.get();
}

}  // namespace
}  // namespace pellux::host::startup
