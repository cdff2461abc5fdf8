// The Windows backend's tests need a desktop: under Wine an X display (scripts/wine-e2e
// runs them on its private Xvfb). Without one (scripts/wine-tests in a plain shell) each
// test is skipped with the reason.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace pellux::host::win {

inline bool has_desktop() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

#define PELLUX_NEEDS_DESKTOP() \
  if (!::pellux::host::win::has_desktop()) GTEST_SKIP() << "no desktop (DISPLAY is not set)"

}  // namespace pellux::host::win
