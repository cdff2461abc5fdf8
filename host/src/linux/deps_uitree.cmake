# The UI tree (atspi_*): libatspi, the AT-SPI 2 client library, on the session's
# accessibility bus.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PELLUX_ATSPI REQUIRED IMPORTED_TARGET atspi-2)
target_link_libraries(pellux_host_linux PUBLIC PkgConfig::PELLUX_ATSPI)
