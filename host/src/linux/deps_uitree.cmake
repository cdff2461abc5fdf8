# The UI tree (atspi_*): libatspi, the AT-SPI 2 client library, on the session's
# accessibility bus.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PELLUX_ATSPI REQUIRED IMPORTED_TARGET atspi-2)
target_link_libraries(pellux_host_linux PUBLIC PkgConfig::PELLUX_ATSPI)

# The tests walk a GTK 3 window of their own (tests/atspi_test_window.cpp), run with its
# accessibility bridge on a private bus.
if(TARGET host_linux_tests)
  pkg_check_modules(PELLUX_UITREE_TEST_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0 x11)
  add_executable(pellux_atspi_test_window ${CMAKE_CURRENT_SOURCE_DIR}/tests/atspi_test_window.cpp)
  target_link_libraries(pellux_atspi_test_window PRIVATE PkgConfig::PELLUX_UITREE_TEST_GTK3)
  add_dependencies(host_linux_tests pellux_atspi_test_window)
  target_compile_definitions(host_linux_tests PRIVATE
                             PELLUX_ATSPI_TEST_WINDOW="$<TARGET_FILE:pellux_atspi_test_window>")
endif()
