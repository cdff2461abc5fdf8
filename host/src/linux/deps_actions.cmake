# Desktop actions (desktop_*): GDBus (GIO) for the lock through logind and the screen
# savers and for desktop notifications. xdg-utils (xdg-open, xdg-screensaver) is a runtime
# helper only; the tests put fakes of their own on the search path.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PELLUX_ACTIONS_GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
target_link_libraries(pellux_host_linux PUBLIC PkgConfig::PELLUX_ACTIONS_GIO)
if(TARGET host_linux_tests)
  # The fake desktop services of the tests are GDBus objects too.
  target_link_libraries(host_linux_tests PRIVATE PkgConfig::PELLUX_ACTIONS_GIO)
endif()
