# Debian packages of the Linux programs, built by CPack's DEB generator (scripts/package):
# pellux-host, pellux-client, pellux-relay and pellux-viewer, one CPack component each. The programs'
# own CMakeLists install their executables into these components; this file adds what a
# package carries besides (desktop entries, the icon, systemd units, the relay's settings,
# man pages, copyright and changelog, lintian overrides) and configures CPack.
set(_pkg_src ${CMAKE_SOURCE_DIR}/packaging)
set(_pkg_gen ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_pkg_gen})

set(_pkg_components host client)
if(TARGET pellux-relay)
  list(APPEND _pkg_components relay)
endif()
if(TARGET pellux-viewer)
  list(APPEND _pkg_components viewer)
endif()

# The host: the program and its helpers live in /usr/lib/pellux-remote (the host finds its
# helpers beside its own executable), /usr/bin/pellux-host is a link to it.
file(MAKE_DIRECTORY ${_pkg_gen}/bin)
file(CREATE_LINK ../lib/pellux-remote/pellux-host ${_pkg_gen}/bin/pellux-host SYMBOLIC)
install(FILES ${_pkg_gen}/bin/pellux-host DESTINATION bin COMPONENT host)
install(FILES ${_pkg_src}/pellux-remote.desktop DESTINATION share/applications COMPONENT host)
install(FILES ${_pkg_src}/pellux-remote-autostart.desktop DESTINATION /etc/xdg/autostart
        RENAME pellux-remote.desktop COMPONENT host)
install(FILES ${_pkg_src}/pellux-remote.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT host)
install(FILES ${_pkg_src}/pellux-host.service DESTINATION lib/systemd/user COMPONENT host)
file(WRITE ${_pkg_gen}/host/conffiles "/etc/xdg/autostart/pellux-remote.desktop\n")

if(TARGET pellux-relay)
  install(FILES ${_pkg_src}/pellux-relay.service DESTINATION lib/systemd/system COMPONENT relay)
  install(FILES ${_pkg_src}/pellux-relay.conf DESTINATION /etc/pellux-relay COMPONENT relay)
  file(WRITE ${_pkg_gen}/relay/conffiles "/etc/pellux-relay/pellux-relay.conf\n")
endif()

# Man pages from Markdown, with the version filled in (pandoc; scripts/setup installs it).
find_program(PELLUX_PANDOC pandoc)
set(_pkg_pages host:pellux-host.1 client:pellux-client.1)
if(TARGET pellux-relay)
  list(APPEND _pkg_pages relay:pellux-relay.8)
endif()
if(TARGET pellux-viewer)
  list(APPEND _pkg_pages viewer:pellux-viewer.1)
endif()
set(_pkg_page_files)
foreach(entry ${_pkg_pages})
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 component)
  list(GET entry 1 page)
  string(REGEX REPLACE ".*\\." "" section ${page})
  set(VERSION ${CMAKE_PROJECT_VERSION})
  configure_file(${_pkg_src}/man/${page}.md ${_pkg_gen}/${page}.md @ONLY)
  if(PELLUX_PANDOC)
    add_custom_command(
      OUTPUT ${_pkg_gen}/${page}.gz
      COMMAND ${PELLUX_PANDOC} -s -f markdown -t man ${_pkg_gen}/${page}.md -o ${_pkg_gen}/${page}
      COMMAND gzip -9nf ${_pkg_gen}/${page}
      DEPENDS ${_pkg_gen}/${page}.md
      COMMENT "pandoc: man page ${page}"
      VERBATIM)
    list(APPEND _pkg_page_files ${_pkg_gen}/${page}.gz)
    install(FILES ${_pkg_gen}/${page}.gz DESTINATION share/man/man${section} COMPONENT ${component})
  endif()
endforeach()
if(_pkg_page_files)
  add_custom_target(pellux_man_pages ALL DEPENDS ${_pkg_page_files})
else()
  message(STATUS "pandoc not found: the packages will lack their man pages (run scripts/setup)")
endif()

# Debian's per-package documents and lintian overrides.
foreach(component ${_pkg_components})
  set(name pellux-${component})
  set(PKG ${name})
  configure_file(${_pkg_src}/changelog.in ${_pkg_gen}/${name}/changelog @ONLY)
  add_custom_command(
    OUTPUT ${_pkg_gen}/${name}/changelog.gz
    COMMAND gzip -9nkf ${_pkg_gen}/${name}/changelog
    DEPENDS ${_pkg_gen}/${name}/changelog
    VERBATIM)
  add_custom_target(pellux_${component}_changelog ALL DEPENDS ${_pkg_gen}/${name}/changelog.gz)
  install(FILES ${_pkg_src}/copyright ${_pkg_gen}/${name}/changelog.gz
          DESTINATION share/doc/${name} COMPONENT ${component})
  if(EXISTS ${_pkg_src}/lintian/${name})
    install(FILES ${_pkg_src}/lintian/${name} DESTINATION share/lintian/overrides COMPONENT ${component})
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellux-remote)
set(CPACK_PACKAGE_VERSION ${CMAKE_PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pellux Remote developers")
set(CPACK_PACKAGE_CONTACT "Pellux Remote developers <dev@pellux.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${_pkg_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://pellux.invalid/")
set(CPACK_DEBIAN_HOST_PACKAGE_NAME pellux-host)
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME pellux-client)
set(CPACK_DEBIAN_RELAY_PACKAGE_NAME pellux-relay)
set(CPACK_DEBIAN_VIEWER_PACKAGE_NAME pellux-viewer)
set(CPACK_DEBIAN_HOST_PACKAGE_CONTROL_EXTRA ${_pkg_gen}/host/conffiles)
set(CPACK_DEBIAN_RELAY_PACKAGE_CONTROL_EXTRA ${_pkg_gen}/relay/conffiles)
string(CONCAT CPACK_DEBIAN_HOST_DESCRIPTION
    "remote desktop host: a paired phone sees and controls this desktop\n"
    "Pellux Remote lets a paired phone see the screen of this computer,\n"
    "hear its sound, type, move the pointer, exchange the clipboard and\n"
    "send files. The host runs in the user's X session with a tray icon;\n"
    "it comes with a launcher, an autostart entry (off until switched on)\n"
    "and a systemd user unit.")
string(CONCAT CPACK_DEBIAN_CLIENT_DESCRIPTION
    "command-line client of Pellux Remote\n"
    "The reference client speaks the protocol a phone speaks to a Pellux\n"
    "Remote host: hello, pairing, ping, the video and audio stream, input,\n"
    "files, the clipboard and the automation channel. Its selftest needs\n"
    "no host.")
string(CONCAT CPACK_DEBIAN_RELAY_DESCRIPTION
    "relay server for Pellux Remote\n"
    "The relay is where hosts that no phone can reach directly meet their\n"
    "clients; it copies the end-to-end encrypted sessions without reading\n"
    "them. Several relays share their registry of hosts through Redis. It\n"
    "runs as a hardened systemd service.")
string(CONCAT CPACK_DEBIAN_VIEWER_DESCRIPTION
    "desktop client of Pellux Remote\n"
    "The viewer shows the desktop of a Pellux Remote host in a window and\n"
    "sends the keyboard, the pointer, the wheel, the clipboard's text and\n"
    "dropped files back, with the host's sound. It pairs from the window\n"
    "and shares its device key with pellux-client.")
include(CPack)
