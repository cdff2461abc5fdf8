// Table helpers for the record tests: every case is one whole payload.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string_view>
#include <utility>

#include "msg/codec.h"

namespace pellux::proto::testing {

// The error text is compared whole, so a reworded message fails the case.
struct Bad {
  std::string_view json;
  std::string_view error;
};

template <class T>
struct Good {
  std::string_view json;
  T expected;
};

template <class T>
void expect_all_parse(std::span<const Good<T>> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = parse<T>(c.json);
    // Stops at the first failure, because *r below needs a value; later cases then do not run.
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r == c.expected);
  }
}

// T occurs in no parameter, so the caller has to name it, as in expect_all_fail<Signal>(cases).
template <class T>
void expect_all_fail(std::span<const Bad> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = parse<T>(c.json);
    ASSERT_FALSE(r) << "unexpectedly parsed";
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace pellux::proto::testing
