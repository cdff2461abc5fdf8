# The tray, menus, dialogs and countdown window (gtk_*): GTK 3 and libayatana-appindicator3
# (StatusNotifierItem; GtkStatusIcon is GTK's XEmbed fallback). The desktop loop reaches the
# settings store and the remote-help operations of the session engine.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PELLUX_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 ayatana-appindicator3-0.1)
target_link_libraries(pellux_host_linux PUBLIC PkgConfig::PELLUX_GTK pellux_host_session pellux_host_store)
if(TARGET host_linux_tests)
  target_compile_definitions(host_linux_tests PRIVATE
                             PELLUX_GTK_LSAN_SUPPRESSIONS="${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk_lsan.supp")
endif()
