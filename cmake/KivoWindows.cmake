# The Windows cross build. The toolchain searches only the MinGW root and Qt for
# Windows; the header-only libraries come from the building machine's Debian
# packages through a folder of links that holds nothing else, so no Linux system
# header can slip into a Windows object.
set(KIVO_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${KIVO_HOST_HEADERS})
foreach(entry asio asio.hpp fmt)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: install libasio-dev and libfmt-dev")
  endif()
  if(NOT EXISTS ${KIVO_HOST_HEADERS}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${KIVO_HOST_HEADERS}/${entry} SYMBOLIC)
  endif()
endforeach()
set(ASIO_INCLUDE_DIR ${KIVO_HOST_HEADERS})

add_library(kivo_fmt INTERFACE)
target_include_directories(kivo_fmt SYSTEM INTERFACE ${KIVO_HOST_HEADERS})
target_compile_definitions(kivo_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS kivo_fmt)

# GoogleTest from Debian's sources, built for Windows with the tests.
if(KIVO_BUILD_TESTS AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # GoogleTest 1.12 names its targets GTest::... itself.
  foreach(name gtest gmock gtest_main)
    if(NOT TARGET GTest::${name})
      add_library(GTest::${name} ALIAS ${name})
    endif()
    # The test framework need not be fast, only quick to build (a third less at -O1).
    target_compile_options(${name} PRIVATE -O1)
  endforeach()
  set(GTest_FOUND TRUE)
endif()

# CTest runs the Windows tests with wine64 in a prefix of the user's cache; they link
# the MinGW runtime statically, so they need no DLL beside them.
find_program(KIVO_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KIVO_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KIVO_WINE64})
endif()
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(KIVO_WINE_PREFIX "$ENV{XDG_CACHE_HOME}/kivo-io/wine-unit")
else()
  set(KIVO_WINE_PREFIX "$ENV{HOME}/.cache/kivo-io/wine-unit")
endif()
set(KIVO_WINE_PREFIX "${KIVO_WINE_PREFIX}" CACHE PATH "Wine prefix of the Windows tests")
set(KIVO_WINE_TEST_ENV
  "WINEPREFIX=${KIVO_WINE_PREFIX}"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml=")

# The status page's HTTP library. Debian's libcpp-httplib-dev holds only the split header
# (the code is in its Linux shared library), so scripts/build-windows unpacks Debian's
# source package of the same version, with Debian's patches, and names the folder of its
# whole single header here. It is compiled as Debian builds it, with poll (WSAPoll).
set(KIVO_HTTPLIB_WINDOWS "" CACHE PATH "Folder with the single httplib.h of Debian's cpp-httplib source")
if(NOT EXISTS "${KIVO_HTTPLIB_WINDOWS}/httplib.h")
  message(FATAL_ERROR "KIVO_HTTPLIB_WINDOWS must name the folder of the single httplib.h "
    "(scripts/build-windows fetches it)")
endif()
add_library(kivo_httplib INTERFACE)
target_include_directories(kivo_httplib SYSTEM INTERFACE ${KIVO_HTTPLIB_WINDOWS})
target_compile_definitions(kivo_httplib INTERFACE CPPHTTPLIB_USE_POLL)
target_link_libraries(kivo_httplib INTERFACE ws2_32)
