# The Windows zip and setup program (scripts/build-windows): target kivo_windows_package
# stages KIVO-IO.exe with the Qt and runtime DLLs and the plugins it loads, packs the
# folder as build-windows/KIVO-IO-<version>-win64.zip and makes the setup program of the
# same files with makensis.
if(NOT TARGET KIVO-IO)
  return()
endif()
# Qt for Windows: the folder scripts/build-windows unpacked (its lib/cmake/Qt6 was found).
set(KIVO_QT_WINDOWS "" CACHE PATH "Qt for Windows (the unpacked qt6-mingw folder)")
if(NOT KIVO_QT_WINDOWS)
  get_filename_component(KIVO_QT_WINDOWS "${Qt6_DIR}/../../.." ABSOLUTE)
endif()
# The MinGW runtime the program and Qt link against.
set(KIVO_MINGW_RUNTIME_DIRS /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  find_file(KIVO_RUNTIME_${dll} ${dll} PATHS ${KIVO_MINGW_RUNTIME_DIRS} NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH)
  if(NOT KIVO_RUNTIME_${dll})
    message(FATAL_ERROR "${dll} not found in ${KIVO_MINGW_RUNTIME_DIRS}")
  endif()
  list(APPEND KIVO_RUNTIME_DLLS ${KIVO_RUNTIME_${dll}})
endforeach()
find_program(KIVO_MAKENSIS makensis)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The Debian version of the qt6-base source that Qt for Windows was built from: the one the
# host tools of the same Qt come from (scripts/build-windows passes it).
set(KIVO_QT_DEBIAN_VERSION "" CACHE STRING "Debian version of the qt6-base source of Qt for Windows")
find_program(KIVO_MINGW_STRIP x86_64-w64-mingw32-strip)
# ImageMagick draws the setup's last-page picture from our icon (Debian's binary by its
# own name first: a plain "convert" earlier in PATH may be something else).
find_program(KIVO_IMAGEMAGICK NAMES convert-im6.q16 magick convert)

add_custom_target(kivo_windows_package
  COMMAND ${CMAKE_COMMAND}
    -DEXE=$<TARGET_FILE:KIVO-IO>
    -DQT=${KIVO_QT_WINDOWS}
    "-DRUNTIME=${KIVO_RUNTIME_DLLS}"
    -DVERSION=${PROJECT_VERSION}
    -DOUT=${CMAKE_BINARY_DIR}
    -DSOURCE=${CMAKE_SOURCE_DIR}
    -DHTTPLIB=${KIVO_HTTPLIB_WINDOWS}
    -DMAKENSIS=${KIVO_MAKENSIS}
    -DSTRIP=${KIVO_MINGW_STRIP}
    -DPYTHON=${Python3_EXECUTABLE}
    -DQT_VERSION=${Qt6_VERSION}
    -DQT_DEBIAN_VERSION=${KIVO_QT_DEBIAN_VERSION}
    -DIMAGEMAGICK=${KIVO_IMAGEMAGICK}
    -P ${CMAKE_SOURCE_DIR}/cmake/KivoWindowsPack.cmake
  DEPENDS KIVO-IO
  COMMENT "Packing the Windows zip and setup program"
  VERBATIM)
