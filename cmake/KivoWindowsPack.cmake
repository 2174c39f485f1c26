# Run by the kivo_windows_package target (cmake -P): stage, zip, setup program.
set(stage ${OUT}/stage/KIVO-IO)
set(zip ${OUT}/KIVO-IO-${VERSION}-win64.zip)
set(setup ${OUT}/KIVO-IO-${VERSION}-setup.exe)
file(REMOVE_RECURSE ${OUT}/stage)
file(MAKE_DIRECTORY ${stage}/platforms ${stage}/styles ${stage}/imageformats ${stage}/licenses)

file(COPY ${EXE} DESTINATION ${stage})
file(COPY ${QT}/bin/Qt6Core.dll ${QT}/bin/Qt6Gui.dll ${QT}/bin/Qt6Widgets.dll DESTINATION ${stage})
file(COPY ${RUNTIME} DESTINATION ${stage})
# The plugins Qt loads: the Windows platform, its native style, and the .ico reader
# for a KIVO-IO.ico beside the program.
file(COPY ${QT}/plugins/platforms/qwindows.dll DESTINATION ${stage}/platforms)
file(COPY ${QT}/plugins/styles/qwindowsvistastyle.dll DESTINATION ${stage}/styles)
file(COPY ${QT}/plugins/imageformats/qico.dll DESTINATION ${stage}/imageformats)
# The users' manual as README.txt, with Windows line ends so Notepad of any age shows it.
file(READ ${SOURCE}/docs/manual.md readme)
string(REPLACE "\n" "\r\n" readme "${readme}")
file(WRITE ${stage}/README.txt "${readme}")
# The licences of what ships beside the program or inside it, in licenses\ with Windows
# line ends: Qt's LGPL (which builds on the GPL) with where its source is, the MinGW-w64
# runtime's and GCC's runtime libraries' terms with the runtime library exception (from the
# Debian packages that hold those DLLs), and the status page's HTTP library, which is
# compiled into the program.
function(kivo_licence FROM TO)
  if(NOT EXISTS "${FROM}")
    message(FATAL_ERROR "licence text ${FROM} is missing")
  endif()
  file(READ "${FROM}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${stage}/licenses/${TO} "${text}")
endfunction()
if(NOT QT_DEBIAN_VERSION)
  message(FATAL_ERROR "KIVO_QT_DEBIAN_VERSION is not set: which qt6-base source is Qt for Windows?")
endif()
kivo_licence(/usr/share/common-licenses/LGPL-3 Qt-LGPL-3.0.txt)
kivo_licence(/usr/share/common-licenses/GPL-3 Qt-GPL-3.0.txt)
file(WRITE ${OUT}/Qt-source.txt
"Qt ${QT_VERSION}

Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll and the plugins in platforms\\, styles\\ and
imageformats\\ are Qt ${QT_VERSION} (the qtbase module), used under the GNU Lesser General
Public License version 3 (Qt-LGPL-3.0.txt, which adds to the GNU General Public License
version 3 in Qt-GPL-3.0.txt). They were built for Windows from Debian's source package
qt6-base, version ${QT_DEBIAN_VERSION}, with Debian's patches and nothing else.

Where to get that source:
- on Debian 12: apt-get source qt6-base=${QT_DEBIAN_VERSION}
- https://snapshot.debian.org/package/qt6-base/${QT_DEBIAN_VERSION}/
- Qt's own release: https://download.qt.io/archive/qt/

You may replace these DLLs with your own build of Qt ${QT_VERSION} for MinGW-w64.
")
kivo_licence(${OUT}/Qt-source.txt Qt-source.txt)
file(REMOVE ${OUT}/Qt-source.txt)
kivo_licence(/usr/share/doc/mingw-w64-x86-64-dev/copyright MinGW-w64-runtime.txt)
kivo_licence(/usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright
  GCC-runtime-library-exception.txt)
kivo_licence(${HTTPLIB}/LICENSE cpp-httplib-LICENSE.txt)
if(STRIP)
  # Symbols stay in the build folder; the DLLs of the runtime and of Qt carry theirs too.
  file(GLOB_RECURSE binaries ${stage}/*.exe ${stage}/*.dll)
  execute_process(COMMAND ${STRIP} --strip-unneeded ${binaries} COMMAND_ERROR_IS_FATAL ANY)
endif()

# One entry per file, relative to the stage, for the setup program and its uninstaller.
file(GLOB_RECURSE files RELATIVE ${stage} ${stage}/*)
list(SORT files)
set(install "")
set(uninstall "")
set(folders "")
foreach(f ${files})
  get_filename_component(sub ${f} DIRECTORY)
  string(REPLACE "/" "\\" wf "${f}")
  string(REPLACE "/" "\\" wsub "${sub}")
  string(APPEND install "SetOutPath \"$INSTDIR\\${wsub}\"\nFile \"/oname=$INSTDIR\\${wf}\" \"${stage}/${f}\"\n")
  string(APPEND uninstall "Delete \"$INSTDIR\\${wf}\"\n")
  if(sub)
    list(APPEND folders ${wsub})
  endif()
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(d ${folders})
  string(APPEND uninstall "RMDir \"$INSTDIR\\${d}\"\n")
endforeach()
string(APPEND install "SetOutPath \"$INSTDIR\"\n")
file(WRITE ${stage}.files.nsh "${install}")
file(WRITE ${stage}.unfiles.nsh "${uninstall}")

# Two builds of one commit give the same zip and setup program: each staged file takes the
# time SOURCE_DATE_EPOCH (the setup program gives its files the time they had here), and the
# zip's entries that time, a fixed order and no attributes of this machine.
set(EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(NOT EPOCH MATCHES "^[0-9]+$")
  set(EPOCH 946684800) # 2000-01-01, the time every build had before SOURCE_DATE_EPOCH
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES true ${stage}/*)
execute_process(COMMAND touch -h -d @${EPOCH} ${staged} ${stage} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${zip})
execute_process(COMMAND ${PYTHON} ${SOURCE}/cmake/KivoZip.py ${zip} ${OUT}/stage KIVO-IO ${EPOCH}
  COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Windows zip: ${zip}")

# The setup's welcome and finish picture (164 x 314, a BMP as the installer wants it):
# our icon on the program's dark blue, drawn at each build rather than kept as a binary.
set(finish_picture "")
if(IMAGEMAGICK)
  set(finish_bmp ${OUT}/setup-finish.bmp)
  execute_process(COMMAND ${IMAGEMAGICK} -size 164x314 "gradient:#1d3b5a-#0c1826"
      ( ${SOURCE}/resources/kivo.png -resize 112x112 ) -gravity north -geometry +0+64
      -composite -type TrueColor -define bmp:format=bmp3 -compress None BMP3:${finish_bmp}
    RESULT_VARIABLE drawn OUTPUT_QUIET ERROR_QUIET)
  if(drawn EQUAL 0 AND EXISTS ${finish_bmp})
    # The setup program keeps the time of every file it packs, this one too.
    execute_process(COMMAND touch -d @${EPOCH} ${finish_bmp} COMMAND_ERROR_IS_FATAL ANY)
    set(finish_picture -DFINISHBMP=${finish_bmp})
  else()
    message(WARNING "ImageMagick could not draw the setup's picture: the installer's own is used")
  endif()
else()
  message(WARNING "ImageMagick not found: the setup's last page shows the installer's own picture")
endif()

if(MAKENSIS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${EPOCH}
    ${MAKENSIS} -V2 -INPUTCHARSET UTF8 -DVERSION=${VERSION}
    -DSTAGE=${stage} -DOUTFILE=${setup} -DICON=${SOURCE}/resources/windows/kivo-io.ico
    ${finish_picture} ${SOURCE}/resources/windows/KIVO-IO.nsi COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "Windows setup program: ${setup}")
else()
  message(WARNING "makensis not found: no setup program (install Debian's nsis)")
endif()
