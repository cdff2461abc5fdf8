# Third-party libraries, all installed by scripts/setup from Debian packages.
#   pellux::gcrypt  libgcrypt (crypto for every OS)
#   pellux::fmt     fmt (linked on Linux, header-only in the Windows and fuzz builds)
#   pellux::json    nlohmann-json (header-only)
#   GTest / benchmark for tests

if(WIN32)
  # The cross toolchain must not see /usr/include as a whole (glibc headers), so the
  # header-only libraries are reached through a folder holding links to just them.
  set(PELLUX_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${PELLUX_HOST_HEADERS})
  foreach(dir fmt nlohmann)
    if(NOT EXISTS ${PELLUX_HOST_HEADERS}/${dir})
      file(CREATE_LINK /usr/include/${dir} ${PELLUX_HOST_HEADERS}/${dir} SYMBOLIC)
    endif()
  endforeach()
endif()

# libgcrypt
find_path(GCRYPT_INCLUDE_DIR gcrypt.h)
if(WIN32)
  # Static archives, so the Windows programs need no libgcrypt DLL beside them.
  find_library(GCRYPT_LIBRARY NAMES libgcrypt.a gcrypt)
  find_library(GPGERROR_LIBRARY NAMES libgpg-error.a gpg-error)
else()
  find_library(GCRYPT_LIBRARY NAMES gcrypt libgcrypt)
  find_library(GPGERROR_LIBRARY NAMES gpg-error libgpg-error)
endif()
if(NOT GCRYPT_INCLUDE_DIR OR NOT GCRYPT_LIBRARY)
  message(FATAL_ERROR "libgcrypt not found: run scripts/setup")
endif()
add_library(pellux_gcrypt INTERFACE)
target_include_directories(pellux_gcrypt SYSTEM INTERFACE ${GCRYPT_INCLUDE_DIR})
target_link_libraries(pellux_gcrypt INTERFACE ${GCRYPT_LIBRARY})
if(GPGERROR_LIBRARY)
  target_link_libraries(pellux_gcrypt INTERFACE ${GPGERROR_LIBRARY})
endif()
if(WIN32)
  target_link_libraries(pellux_gcrypt INTERFACE ws2_32)
endif()
add_library(pellux::gcrypt ALIAS pellux_gcrypt)

# fmt
add_library(pellux_fmt INTERFACE)
if(WIN32 OR PELLUX_FUZZ)
  target_compile_definitions(pellux_fmt INTERFACE FMT_HEADER_ONLY=1)
  if(WIN32)
    target_include_directories(pellux_fmt SYSTEM INTERFACE ${PELLUX_HOST_HEADERS})
  endif()
else()
  find_package(fmt 9 REQUIRED)
  target_link_libraries(pellux_fmt INTERFACE fmt::fmt)
endif()
add_library(pellux::fmt ALIAS pellux_fmt)

# nlohmann-json
add_library(pellux_json INTERFACE)
if(WIN32)
  target_include_directories(pellux_json SYSTEM INTERFACE ${PELLUX_HOST_HEADERS})
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  target_link_libraries(pellux_json INTERFACE nlohmann_json::nlohmann_json)
endif()
add_library(pellux::json ALIAS pellux_json)

# Threads
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# GoogleTest: the system library natively; built from Debian's packaged source
# (/usr/src/googletest, package googletest) for the Windows cross build.
if(NOT PELLUX_FUZZ)
  if(WIN32)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
    include(GoogleTest)
  endif()
endif()

# Adds a unit-test executable from the *_test.cpp files of a folder.
function(pellux_add_tests name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp ${dir}/*_fixture.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(WIN32)
    target_link_options(${name} PRIVATE -static)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
  if(PELLUX_PCH)
    # After the whole tree is configured, when the definitions the folder adds to the target
    # (target_compile_definitions after this call) are known. EVAL puts the target's name
    # into the deferred call now; DEFER itself would read ${name} only when it runs.
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _pellux_test_pch [[${name}]])")
  endif()
endfunction()

# Precompiled headers of the test programs. A third or more of a typical test file's compile
# time is GoogleTest and the standard library (2.2 s to 1.3 s for a small test file at -O2).
# A GCC precompiled header is about 110 MB and is used only by a compile whose relevant macros
# match the ones it was built with, so the test programs share one per set of such macros
# (two or three per flavour today) instead of one each. GCC is told -Winvalid-pch and warnings
# are errors, so a precompiled header that does not fit fails the build instead of being
# ignored in silence. PELLUX_PCH=OFF builds without them (an include a test file forgets is
# then an error again).
option(PELLUX_PCH "Precompile the common headers of the test programs" ON)
# Kept to GoogleTest and the standard headers most test files include: every header here costs
# its load time in every test file, and nlohmann-json, fmt and GoogleMock (in few test files)
# made the average test file slower, not faster.
set(PELLUX_TEST_PCH_HEADERS <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <cstdint>
    <cstdlib> <cstring> <expected> <filesystem> <fstream> <functional> <future> <map> <memory>
    <mutex> <optional> <span> <string> <string_view> <thread> <utility> <vector>)
# Macros that none of those headers looks at, so a test program may define them freely and
# still share a precompiled header. Every other definition or compile option of a test
# program (_REENTRANT from -pthread, _FILE_OFFSET_BITS, UNICODE, NOMINMAX, ...) is part of
# the key that picks its precompiled header.
set(PELLUX_TEST_PCH_FREE_MACROS "^(PELLUX_|FMT_|ASIO_|JSON_)")

# What decides whether two test programs can share a precompiled header: the compile
# definitions and options <target> passes to what links it, with those of everything it
# links. An imported target of another folder cannot be read from here: pkg-config's flags
# are read from the cache instead, and any other imported target stands by its name.
function(_pellux_usage_flags out target)
  get_property(_seen GLOBAL PROPERTY _PELLUX_USAGE_SEEN)
  if(target IN_LIST _seen OR target MATCHES "^\\$<LINK_ONLY:")
    set(${out} "" PARENT_SCOPE)  # seen, or linked only (no compile flags)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY _PELLUX_USAGE_SEEN ${target})
  if(NOT TARGET ${target})
    string(REGEX REPLACE "^PkgConfig::" "" _module "${target}")
    if(NOT _module STREQUAL target AND DEFINED CACHE{${_module}_CFLAGS_OTHER})
      # pkg_check_modules keeps a module's flags in the cache, readable from every folder.
      set(${out} "$CACHE{${_module}_CFLAGS_OTHER}" PARENT_SCOPE)
    elseif(target MATCHES "::|\\$<")
      set(${out} "@${target}" PARENT_SCOPE)
    else()
      set(${out} "" PARENT_SCOPE)  # a plain library or linker option
    endif()
    return()
  endif()
  get_target_property(_real ${target} ALIASED_TARGET)
  if(_real)
    set(target ${_real})
  endif()
  set(_flags)
  foreach(prop INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS)
    get_target_property(_v ${target} ${prop})
    if(_v)
      list(APPEND _flags ${_v})
    endif()
  endforeach()
  get_target_property(_links ${target} INTERFACE_LINK_LIBRARIES)
  if(_links)
    foreach(_l ${_links})
      _pellux_usage_flags(_sub ${_l})
      list(APPEND _flags ${_sub})
    endforeach()
  endif()
  set(${out} ${_flags} PARENT_SCOPE)
endfunction()

# Gives test program <name> the precompiled header of its key, made the first time a key is
# seen with exactly the compile definitions and options of that first program.
function(_pellux_test_pch name)
  set_property(GLOBAL PROPERTY _PELLUX_USAGE_SEEN "")
  # The folder's add_compile_definitions() reach the target beside its own property.
  get_target_property(_dir ${name} SOURCE_DIR)
  get_directory_property(_dir_defs DIRECTORY ${_dir} COMPILE_DEFINITIONS)
  get_target_property(_flags ${name} COMPILE_DEFINITIONS)
  get_target_property(_v ${name} COMPILE_OPTIONS)
  list(APPEND _flags ${_v} ${_dir_defs})
  get_target_property(_links ${name} LINK_LIBRARIES)
  foreach(_l ${_links})
    _pellux_usage_flags(_sub ${_l})
    list(APPEND _flags ${_sub})
  endforeach()
  # The key: definitions (with or without -D, bare or in a generator expression), options
  # and foreign targets, less include folders, warning options and the macros no
  # precompiled header looks at.
  set(_key)
  foreach(_f ${_flags})
    if(_f MATCHES "^-(I|isystem|W)" OR _f MATCHES "NOTFOUND$")
      continue()
    endif()
    string(REGEX REPLACE "^-D" "" _macro "${_f}")
    string(REGEX REPLACE "^\\$<.*:([A-Za-z_][A-Za-z0-9_]*)(=[^>]*)?>$" "\\1" _macro "${_macro}")
    if(NOT _macro MATCHES "${PELLUX_TEST_PCH_FREE_MACROS}")
      list(APPEND _key "${_macro}")
    endif()
  endforeach()
  if(NOT WIN32 AND "-pthread" IN_LIST _key)
    list(APPEND _key _REENTRANT)  # what -pthread defines; pkg-config often names it too
  endif()
  list(REMOVE_DUPLICATES _key)
  list(SORT _key)
  string(SHA1 _hash "${_key}")
  string(SUBSTRING ${_hash} 0 8 _hash)
  set(_pch pellux_test_pch_${_hash})
  if(NOT TARGET ${_pch})
    set(_src ${CMAKE_BINARY_DIR}/test-pch/${_hash}.cpp)
    file(CONFIGURE OUTPUT ${_src} CONTENT
         "// The precompiled header of the test programs like ${name}: ${_key}\n")
    add_library(${_pch} OBJECT ${_src})
    target_compile_definitions(${_pch} PRIVATE ${_dir_defs}
                               $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    target_compile_options(${_pch} PRIVATE $<TARGET_PROPERTY:${name},COMPILE_OPTIONS>)
    target_include_directories(${_pch} PRIVATE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    target_precompile_headers(${_pch} PRIVATE ${PELLUX_TEST_PCH_HEADERS})
  endif()
  target_precompile_headers(${name} REUSE_FROM ${_pch})
  # GCC before 13 does not keep the #pragma GCC diagnostic of the headers a precompiled header
  # holds, and libstdc++ 12 uses them to silence three middle-end warnings that are known to be
  # false inside its string and copy routines (inlined into a test, they fired from
  # <bits/char_traits.h> in test files that build cleanly without the precompiled header).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                           -Wno-stringop-overread)
  endif()
endfunction()

# Collects the sources of a module: portable files, plus the *_posix / *_win files of
# the target OS. Everything else of a module stays free of OS headers.
function(pellux_module_sources out dir)
  file(GLOB _all CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*/*.cpp)
  list(FILTER _all EXCLUDE REGEX "/tests/")
  if(WIN32)
    list(FILTER _all EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER _all EXCLUDE REGEX "_win\\.cpp$")
  endif()
  set(${out} ${_all} PARENT_SCOPE)
endfunction()
