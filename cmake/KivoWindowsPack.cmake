# Run by the kivo_windows_package target (cmake -P): stage, zip, setup program.
set(stage ${OUT}/stage/KIVO-IO)
set(zip ${OUT}/KIVO-IO-${VERSION}-win64.zip)
set(setup ${OUT}/KIVO-IO-${VERSION}-setup.exe)
file(REMOVE_RECURSE ${OUT}/stage)
file(MAKE_DIRECTORY ${stage}/platforms ${stage}/styles ${stage}/imageformats)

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
# The status page's HTTP library is compiled into the program: its licence goes with it.
file(READ ${HTTPLIB}/LICENSE licence)
string(REPLACE "\n" "\r\n" licence "${licence}")
file(WRITE ${stage}/cpp-httplib-LICENSE.txt "${licence}")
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

file(REMOVE ${zip})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip --mtime=2000-01-01 KIVO-IO
  WORKING_DIRECTORY ${OUT}/stage COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Windows zip: ${zip}")

if(MAKENSIS)
  execute_process(COMMAND ${MAKENSIS} -V2 -INPUTCHARSET UTF8 -DVERSION=${VERSION}
    -DSTAGE=${stage} -DOUTFILE=${setup} -DICON=${SOURCE}/resources/windows/kivo-io.ico
    ${SOURCE}/resources/windows/KIVO-IO.nsi COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "Windows setup program: ${setup}")
else()
  message(WARNING "makensis not found: no setup program (install Debian's nsis)")
endif()
