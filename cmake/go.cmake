# The Go helper programs (helpers/*), built with Debian's Go toolchain and Debian's Go
# library packages alone: GOPATH mode, no module proxy, no network.
#
#   pellux_add_go_program(<target> DIR <folder> OUTPUT <file name>)
#
# builds the Go program in <folder> (package main, with a go.mod so that versioned import
# paths such as github.com/pion/webrtc/v3 map onto Debian's unversioned folders) into
# PELLUX_PROGRAM_DIR, the folder the host program is built into, so the host finds it beside
# its own executable. <file name> is given without a suffix; the Windows build appends
# ".exe". The target is part of `all`; the built file's path is the target's property
# PELLUX_GO_OUTPUT.
#
# The program is built by its import path pellux/helpers/<folder name> (a link in the
# overlay; versioned imports resolve only inside a GOPATH tree), so its go.mod says
# `module pellux/helpers/<folder name>`.
#
# Tests: the optimised native build registers the CTest test go_<target> (`go test` of
# <folder>, after gofmt and go vet; label "go"); the Windows build also builds <folder>'s
# test binary (`go test -c`) as PELLUX_GO_TEST_DIR/<target>.test.exe, which
# scripts/wine-tests runs under Wine.
#
# The Windows build needs two packages Debian lacks: golang.org/x/sys/windows (taken from the
# copy Go's own source tree carries) and golang.zx2c4.com/wintun (a compile-only stand-in,
# cmake/go/wintun_stub.go). Both are assembled in the build tree's overlay GOPATH entry;
# nothing third-party is copied into the repository.

# Helpers land beside the host program, where it looks for them: pellux-host's folder on
# Linux, the bin folder of PelluxRemoteHost.exe (and of its installer's inputs) on Windows.
if(WIN32)
  set(PELLUX_PROGRAM_DIR ${CMAKE_BINARY_DIR}/bin)
else()
  set(PELLUX_PROGRAM_DIR ${CMAKE_BINARY_DIR}/host/main)
endif()
set(PELLUX_GO_TEST_DIR ${CMAKE_BINARY_DIR}/go-tests)
set(PELLUX_GO_OVERLAY ${CMAKE_BINARY_DIR}/go-overlay)
set(PELLUX_GO_DEBIAN_PATH /usr/share/gocode)
set(PELLUX_GO_JOBS 4 CACHE STRING "Parallel package builds of one go build (-p)")

find_program(PELLUX_GO go HINTS /usr/lib/go-1.19/bin NO_CMAKE_FIND_ROOT_PATH)
find_program(PELLUX_GOFMT gofmt HINTS /usr/lib/go-1.19/bin NO_CMAKE_FIND_ROOT_PATH)
if(NOT PELLUX_GO OR NOT EXISTS ${PELLUX_GO_DEBIAN_PATH}/src/github.com/pion/webrtc)
  message(FATAL_ERROR "Go or Debian's Go packages not found: run scripts/setup")
endif()

file(MAKE_DIRECTORY ${PELLUX_GO_OVERLAY}/src ${PELLUX_PROGRAM_DIR} ${PELLUX_GO_TEST_DIR})

if(WIN32)
  set(_go_target_env GOOS=windows GOARCH=amd64)
  set(_go_exe_suffix .exe)
  # All of golang.org/x/sys must sit under one root, or Go's internal/ rule refuses the
  # windows package's imports of x/sys/internal.
  execute_process(COMMAND ${PELLUX_GO} env GOROOT OUTPUT_VARIABLE _goroot
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(_go_vendor_sys ${_goroot}/src/cmd/vendor/golang.org/x/sys)
  set(_go_debian_sys ${PELLUX_GO_DEBIAN_PATH}/src/golang.org/x/sys)
  set(_go_sys ${PELLUX_GO_OVERLAY}/src/golang.org/x/sys)
  file(MAKE_DIRECTORY ${_go_sys})
  foreach(pkg windows internal plan9)
    if(NOT EXISTS ${_go_vendor_sys}/${pkg})
      message(FATAL_ERROR "Go's source tree lacks golang.org/x/sys/${pkg} (${_go_vendor_sys})")
    endif()
    if(NOT EXISTS ${_go_sys}/${pkg})
      file(CREATE_LINK ${_go_vendor_sys}/${pkg} ${_go_sys}/${pkg} SYMBOLIC)
    endif()
  endforeach()
  foreach(pkg unix cpu execabs go.mod)
    if(EXISTS ${_go_debian_sys}/${pkg} AND NOT EXISTS ${_go_sys}/${pkg})
      file(CREATE_LINK ${_go_debian_sys}/${pkg} ${_go_sys}/${pkg} SYMBOLIC)
    endif()
  endforeach()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/go/wintun_stub.go
                 ${PELLUX_GO_OVERLAY}/src/golang.zx2c4.com/wintun/wintun.go COPYONLY)
else()
  set(_go_target_env)
  set(_go_exe_suffix "")
endif()

# Go needs a build cache; without HOME (some CI shells) it has no default.
if(DEFINED ENV{GOCACHE})
  set(_go_cache_env GOCACHE=$ENV{GOCACHE})
elseif(NOT DEFINED ENV{HOME} AND NOT DEFINED ENV{XDG_CACHE_HOME})
  set(_go_cache_env GOCACHE=${CMAKE_BINARY_DIR}/go-cache)
else()
  set(_go_cache_env)
endif()

# The environment of every go command: GOPATH mode over the overlay and Debian's packages,
# no cgo, no proxy, and nothing from the caller's GOFLAGS.
set(PELLUX_GO_ENV ${CMAKE_COMMAND} -E env GO111MODULE=off
    GOPATH=${PELLUX_GO_OVERLAY}:${PELLUX_GO_DEBIAN_PATH} CGO_ENABLED=0 GOFLAGS=
    GOPROXY=off GOTOOLCHAIN=local ${_go_cache_env})

# One Go build at a time: each already runs PELLUX_GO_JOBS compilers.
set_property(GLOBAL APPEND PROPERTY JOB_POOLS pellux_go=1)

function(pellux_add_go_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIR;OUTPUT" "")
  if(NOT arg_DIR OR NOT arg_OUTPUT)
    message(FATAL_ERROR "pellux_add_go_program(${target} DIR <folder> OUTPUT <file name>)")
  endif()
  get_filename_component(dir ${arg_DIR} ABSOLUTE)
  if(NOT EXISTS ${dir}/go.mod)
    message(FATAL_ERROR "${dir} needs a go.mod (versioned import paths resolve through it)")
  endif()
  # Versioned import paths resolve only for code inside a GOPATH tree, so the program is
  # built through a link to its folder in the overlay, by import path.
  get_filename_component(name ${dir} NAME)
  set(import_path pellux/helpers/${name})
  file(MAKE_DIRECTORY ${PELLUX_GO_OVERLAY}/src/pellux/helpers)
  file(REMOVE ${PELLUX_GO_OVERLAY}/src/${import_path})
  file(CREATE_LINK ${dir} ${PELLUX_GO_OVERLAY}/src/${import_path} SYMBOLIC)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.go)
  list(APPEND sources ${dir}/go.mod)
  set(output ${PELLUX_PROGRAM_DIR}/${arg_OUTPUT}${_go_exe_suffix})

  add_custom_command(
    OUTPUT ${output}
    COMMAND ${PELLUX_GO_ENV} ${_go_target_env}
            ${PELLUX_GO} build -p ${PELLUX_GO_JOBS} -trimpath "-ldflags=-s -w" -o ${output} ${import_path}
    WORKING_DIRECTORY ${dir}
    DEPENDS ${sources}
    JOB_POOL pellux_go
    COMMENT "Go: building ${arg_OUTPUT}${_go_exe_suffix}"
    VERBATIM)
  set(all_outputs ${output})

  if(WIN32)
    set(test_output ${PELLUX_GO_TEST_DIR}/${target}.test.exe)
    add_custom_command(
      OUTPUT ${test_output}
      COMMAND ${PELLUX_GO_ENV} ${_go_target_env}
              ${PELLUX_GO} test -p ${PELLUX_GO_JOBS} -trimpath -c -o ${test_output} ${import_path}
      WORKING_DIRECTORY ${dir}
      DEPENDS ${sources}
      JOB_POOL pellux_go
      COMMENT "Go: building the Windows tests of ${arg_OUTPUT}"
      VERBATIM)
    list(APPEND all_outputs ${test_output})
  endif()

  add_custom_target(${target} ALL DEPENDS ${all_outputs})
  set_target_properties(${target} PROPERTIES PELLUX_GO_OUTPUT ${output})

  if(BUILD_TESTING AND NOT WIN32 AND NOT PELLUX_SANITIZE)
    # gofmt and go vet first: an unformatted or suspicious file fails the test like a
    # failing case does.
    add_test(NAME go_${target}
             COMMAND ${PELLUX_GO_ENV} sh -c
                     "test -z \"$(${PELLUX_GOFMT} -l .)\" || { ${PELLUX_GOFMT} -l .; exit 1; }; ${PELLUX_GO} vet ${import_path} && ${PELLUX_GO} test -count=1 -p ${PELLUX_GO_JOBS} ${import_path}"
             WORKING_DIRECTORY ${dir})
    set_tests_properties(go_${target} PROPERTIES LABELS go)
  endif()
endfunction()
