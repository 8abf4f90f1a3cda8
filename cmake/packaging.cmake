# Install layout and packages: a .deb for the native build, a ZIP for each
# Windows build. The version comes from project() alone.
include(GNUInstallDirs)

option(TARRYRUN_DEBIAN_LAYOUT
  "Install as a Debian package wants it: compressed manual and changelog, copyright file" OFF)

set(TARRYRUN_DATE "2026-12-15")
configure_file(${CMAKE_SOURCE_DIR}/docs/tarryrun.1.in ${CMAKE_BINARY_DIR}/tarryrun.1 @ONLY)

if(WIN32)
  # A ZIP holding the program, the README and the licence, side by side.
  install(TARGETS tarryrun RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^i.86$")
    set(CPACK_SYSTEM_NAME win32)
  else()
    set(CPACK_SYSTEM_NAME win64)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(TARGETS tarryrun RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(TARRYRUN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tarryrun)
  if(TARRYRUN_DEBIAN_LAYOUT)
    # Debian policy: manual and changelog gzipped with no timestamp, the
    # licence as the copyright file.
    # A native package (no Debian revision) names it changelog.gz.
    configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in
                   ${CMAKE_BINARY_DIR}/changelog @ONLY)
    foreach(file tarryrun.1 changelog)
      add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${file}.gz
        COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/${file} > ${CMAKE_BINARY_DIR}/${file}.gz
        DEPENDS ${CMAKE_BINARY_DIR}/${file})
    endforeach()
    add_custom_target(tarryrun_docs ALL DEPENDS
      ${CMAKE_BINARY_DIR}/tarryrun.1.gz ${CMAKE_BINARY_DIR}/changelog.gz)
    install(FILES ${CMAKE_BINARY_DIR}/tarryrun.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    if(TARRYRUN_DEB_ARCH)
      # The cross builds are linked statically on purpose (linux-cross.cmake).
      install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides.static
              DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tarryrun)
    endif()
    install(FILES ${CMAKE_BINARY_DIR}/changelog.gz
                  ${CMAKE_SOURCE_DIR}/packaging/debian/copyright
                  ${CMAKE_SOURCE_DIR}/README.md
            DESTINATION ${TARRYRUN_DOC_DIR})
  else()
    install(FILES ${CMAKE_BINARY_DIR}/tarryrun.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
            DESTINATION ${TARRYRUN_DOC_DIR})
  endif()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME tarryrun)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The tarryrun developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run a command, then wait for a key before exiting")
set(CPACK_PACKAGE_FILE_NAME "tarryrun-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "tarryrun developers <maintainers@tarryrun.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(TARRYRUN_DEB_ARCH)
  # A cross build: the target's architecture, and no libraries to depend on
  # (it is linked statically).
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TARRYRUN_DEB_ARCH})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "tarryrun runs the command written between the first [ and the first ]"
  "of its command line in the same terminal, waits for it to end, prints a"
  "prompt and waits for a single key before it exits with the command's own"
  "exit status. Output stays on screen until it has been read, which helps"
  "behind editors, launchers and shortcuts that close the terminal when the"
  "program ends.")

include(CPack)
