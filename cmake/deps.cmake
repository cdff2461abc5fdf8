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
