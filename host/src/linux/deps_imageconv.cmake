# Cursor and screenshot (x11_cursor*, x11_screenshot*): the image module for the pixel rules
# and PNG (libpng comes with it), XFixes for the cursor image (already part of the xcb link).
target_link_libraries(pellux_host_linux PUBLIC pellux_host_imageconv)
if(TARGET host_linux_tests)
  # The cursor tests make an ARGB pointer through RENDER, as toolkits do.
  pkg_check_modules(PELLUX_XCB_RENDER REQUIRED IMPORTED_TARGET xcb-render)
  target_link_libraries(host_linux_tests PRIVATE PkgConfig::PELLUX_XCB_RENDER)
endif()
