# Input injection (x11_input*): XTEST's FakeInput through xcb.
pkg_check_modules(PELLUX_XCB_XTEST REQUIRED IMPORTED_TARGET xcb-xtest)
target_link_libraries(pellux_host_linux PUBLIC PkgConfig::PELLUX_XCB_XTEST)
