# What an installed KIVO-IO brings besides its binaries, and the Debian package
# made from every install rule of the tree (scripts/package builds it).
include(GNUInstallDirs)

set(KIVO_DEB_NAME kivo-io)
set(KIVO_DEB_VERSION ${PROJECT_VERSION})
set(KIVO_PACKAGE_MAINTAINER "QUEX <kivo-io@quex.example>"
  CACHE STRING "Maintainer line of the Debian package: name <address>")
set(KIVO_DEB_MAINTAINER ${KIVO_PACKAGE_MAINTAINER})
set(KIVO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KIVO_DEB_NAME})
set(KIVO_GEN_DIR ${CMAKE_BINARY_DIR}/package)

# Debian wants manual pages and long documents gzipped, without a time stamp so
# that two builds give the same bytes.
function(kivo_gzip SOURCE OUTPUT)
  get_filename_component(name ${OUTPUT} NAME_WLE)
  set(copy ${KIVO_GEN_DIR}/plain/${name})
  add_custom_command(OUTPUT ${OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KIVO_GEN_DIR}/plain
    COMMAND ${CMAKE_COMMAND} -E copy ${SOURCE} ${copy}
    COMMAND gzip -9nf ${copy}
    COMMAND ${CMAKE_COMMAND} -E rename ${copy}.gz ${OUTPUT}
    DEPENDS ${SOURCE} VERBATIM)
endfunction()

set(KIVO_MAN_PAGES kivo-peer kivo-console-sim)
if(TARGET KIVO-IO)
  list(PREPEND KIVO_MAN_PAGES KIVO-IO)
endif()
set(KIVO_GZIPPED)
foreach(page ${KIVO_MAN_PAGES})
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1 ${KIVO_GEN_DIR}/src/${page}.1 @ONLY)
  kivo_gzip(${KIVO_GEN_DIR}/src/${page}.1 ${KIVO_GEN_DIR}/${page}.1.gz)
  list(APPEND KIVO_GZIPPED ${KIVO_GEN_DIR}/${page}.1.gz)
  install(FILES ${KIVO_GEN_DIR}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# A package without a Debian revision is a native one, whose change log is
# changelog.gz: resources/debian/changelog, one entry per release, newest first.
# A version without its entry there stops the configuration, so a release
# cannot go out with the notes of the one before.
file(STRINGS ${CMAKE_SOURCE_DIR}/resources/debian/changelog KIVO_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT KIVO_CHANGELOG_HEAD MATCHES "^${KIVO_DEB_NAME} \\(([^)]+)\\) ")
  message(FATAL_ERROR "resources/debian/changelog: the first line is not an entry of ${KIVO_DEB_NAME}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL KIVO_DEB_VERSION)
  message(FATAL_ERROR "resources/debian/changelog: its newest entry is ${CMAKE_MATCH_1}, the project is "
    "${KIVO_DEB_VERSION}; add an entry for ${KIVO_DEB_VERSION} at the top")
endif()
kivo_gzip(${CMAKE_SOURCE_DIR}/resources/debian/changelog ${KIVO_GEN_DIR}/changelog.gz)
# The users' manual is the package's README; the developers' README stays in the tree.
kivo_gzip(${CMAKE_SOURCE_DIR}/docs/manual.md ${KIVO_GEN_DIR}/README.gz)
list(APPEND KIVO_GZIPPED ${KIVO_GEN_DIR}/changelog.gz ${KIVO_GEN_DIR}/README.gz)
add_custom_target(kivo_gzipped ALL DEPENDS ${KIVO_GZIPPED})

install(FILES ${KIVO_GEN_DIR}/README.gz ${KIVO_GEN_DIR}/changelog.gz
  ${CMAKE_SOURCE_DIR}/resources/debian/copyright DESTINATION ${KIVO_DOC_DIR})

# Alert rules for the station's Prometheus (the manual says how to load them).
install(FILES ${CMAKE_SOURCE_DIR}/resources/monitoring/kivo-io-alerts.yml
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/kivo-io)

# The desktop login entry: /etc/xdg/autostart for the prefix /usr, where every
# desktop looks; a conffile, so an administrator's change survives updates.
if(TARGET KIVO-IO)
  set(KIVO_AUTOSTART_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/autostart/kivo-io.desktop
    DESTINATION ${KIVO_AUTOSTART_DIR})
  file(WRITE ${KIVO_GEN_DIR}/conffiles "${KIVO_AUTOSTART_DIR}/kivo-io.desktop\n")
else()
  file(WRITE ${KIVO_GEN_DIR}/conffiles "")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KIVO_DEB_NAME})
set(CPACK_PACKAGE_VERSION ${KIVO_DEB_VERSION})
set(CPACK_PACKAGE_VENDOR "QUEX")
set(CPACK_PACKAGE_CONTACT ${KIVO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "couples a broadcast mixing console to the KIVO programs")
set(CPACK_PACKAGE_DESCRIPTION
  "KIVO-IO is a tray program for radio studios. It runs a TCP hub where\n"
  "KIVO-Server, KIVO-Live and KIVO-Display connect, and watches one mixing\n"
  "console (a DHD core, an Axia IQ over LiveWire, an Arduino board on a serial\n"
  "port or a D&R Airence USB desk). When a player's fader opens, KIVO-Live is\n"
  "told to play that deck.\n"
  "\n"
  "The package also holds kivo-peer and kivo-console-sim, command-line stand-ins\n"
  "for the peer programs and the consoles, and starts KIVO-IO at every desktop\n"
  "login.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KIVO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/resources/debian/postinst
  ${CMAKE_SOURCE_DIR}/resources/debian/postrm
  ${KIVO_GEN_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The login entry has an absolute destination; staging through DESTDIR keeps it
# out of the building machine's own /etc.
set(CPACK_SET_DESTDIR ON)
# Two builds of one commit give the same package: every staged file gets the time
# of SOURCE_DATE_EPOCH (scripts/package sets it from the last commit).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/KivoPackageTimes.cmake)
include(CPack)
