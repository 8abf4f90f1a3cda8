# Install layout and packages: a .deb for the native build, a ZIP for each
# Windows build. The version comes from project() alone.
include(GNUInstallDirs)

option(TARRYRUN_DEBIAN_LAYOUT
  "Install as a Debian package wants it: compressed manual and changelog, copyright file" OFF)

# The manual's date is the source's: SOURCE_DATE_EPOCH where it is set (as
# tools/release sets it), else the last commit's, so that it neither goes
# stale nor depends on when or where the build ran. string(TIMESTAMP) reads
# SOURCE_DATE_EPOCH itself.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git log -1 --format=%ct
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE TARRYRUN_COMMIT_TIME OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE TARRYRUN_GIT_RESULT ERROR_QUIET)
  execute_process(COMMAND git rev-parse --git-path logs/HEAD
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE TARRYRUN_HEAD_LOG OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP TARRYRUN_DATE "%Y-%m-%d" UTC)
elseif(TARRYRUN_GIT_RESULT EQUAL 0 AND TARRYRUN_COMMIT_TIME MATCHES "^[0-9]+$")
  set(ENV{SOURCE_DATE_EPOCH} ${TARRYRUN_COMMIT_TIME})
  string(TIMESTAMP TARRYRUN_DATE "%Y-%m-%d" UTC)
  unset(ENV{SOURCE_DATE_EPOCH})
  # A new commit configures again, and the date follows it.
  get_filename_component(TARRYRUN_HEAD_LOG "${TARRYRUN_HEAD_LOG}" ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
  if(EXISTS "${TARRYRUN_HEAD_LOG}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TARRYRUN_HEAD_LOG}")
  endif()
else()
  # No git and no SOURCE_DATE_EPOCH (an unpacked source archive): the date
  # of the top CMakeLists.txt as the archive recorded it.
  file(TIMESTAMP ${CMAKE_SOURCE_DIR}/CMakeLists.txt TARRYRUN_DATE "%Y-%m-%d" UTC)
endif()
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
