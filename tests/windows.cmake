# Windows builds: the executables are inspected here; under an emulator
# (wine64) the unit tests and the end-to-end suite also run.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^i.86$")
  set(TARRYRUN_PE_MACHINE i386)
else()
  set(TARRYRUN_PE_MACHINE x86-64)
endif()
set(TARRYRUN_OBJDUMP ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-objdump)
set(TARRYRUN_PE_CHECK ${CMAKE_SOURCE_DIR}/tools/check-pe)

add_test(NAME pe_check COMMAND ${TARRYRUN_PE_CHECK} ${TARRYRUN_OBJDUMP}
         $<TARGET_FILE:tarryrun> ${TARRYRUN_PE_MACHINE} ${PROJECT_VERSION})

# The check itself must reject what it exists to catch.
add_executable(pe_stray_dll_fixture pe/stray_dll_fixture.cpp)
target_link_libraries(pe_stray_dll_fixture PRIVATE ws2_32)
target_link_options(pe_stray_dll_fixture PRIVATE -static)
add_test(NAME pe_check_rejects_stray_dll COMMAND ${TARRYRUN_PE_CHECK}
         ${TARRYRUN_OBJDUMP} $<TARGET_FILE:pe_stray_dll_fixture> ${TARRYRUN_PE_MACHINE})
set_tests_properties(pe_check_rejects_stray_dll PROPERTIES WILL_FAIL TRUE)
if(TARRYRUN_PE_MACHINE STREQUAL "i386")
  set(TARRYRUN_WRONG_MACHINE x86-64)
else()
  set(TARRYRUN_WRONG_MACHINE i386)
endif()
add_test(NAME pe_check_rejects_wrong_machine COMMAND ${TARRYRUN_PE_CHECK}
         ${TARRYRUN_OBJDUMP} $<TARGET_FILE:tarryrun> ${TARRYRUN_WRONG_MACHINE})
set_tests_properties(pe_check_rejects_wrong_machine PROPERTIES WILL_FAIL TRUE)

# Attaches to a console window and reads it, for the window suite.
add_executable(console_tool window/console_tool.cpp)
target_link_options(console_tool PRIVATE -static)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()

set(TARRYRUN_WINE_ENV "WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
if(TARRYRUN_PE_MACHINE STREQUAL "i386")
  # The 32-bit loader needs a kernel that runs 32-bit programs; some do not,
  # and no package mends that. Then only the inspection above runs, and one
  # skipped test names the reason.
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/probe-32bit
                  OUTPUT_VARIABLE TARRYRUN_NO_32BIT OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE TARRYRUN_PROBE_RESULT)
  if(NOT TARRYRUN_PROBE_RESULT EQUAL 0)
    message(STATUS "Wine suites of the i686 build skipped: ${TARRYRUN_NO_32BIT}")
    add_test(NAME wine32 COMMAND sh -c "echo '${TARRYRUN_NO_32BIT}'; exit 77")
    set_tests_properties(wine32 PROPERTIES SKIP_RETURN_CODE 77)
    return()
  endif()
  list(APPEND TARRYRUN_WINE_ENV "WINEARCH=win32")
endif()

set(TARRYRUN_WINE_SESSION ${CMAKE_SOURCE_DIR}/tools/wine-session)
set(TARRYRUN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(TARRYRUN_WINE_ENV "WINEPREFIX=${TARRYRUN_WINEPREFIX};${TARRYRUN_WINE_ENV}")
add_test(NAME wine_start COMMAND ${TARRYRUN_WINE_SESSION} start ${CMAKE_CROSSCOMPILING_EMULATOR})
add_test(NAME wine_stop COMMAND ${TARRYRUN_WINE_SESSION} stop ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${TARRYRUN_WINE_ENV}")
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${TARRYRUN_WINE_ENV}")

set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
add_executable(unit_tests unit/bracket_test.cpp)
target_link_libraries(unit_tests PRIVATE tarry_core gtest_main)
target_link_options(unit_tests PRIVATE -static)
add_test(NAME unit_tests COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:unit_tests>)
set_tests_properties(unit_tests PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${TARRYRUN_WINE_ENV}")

# The end-to-end suite is a host program: it drives the Windows launcher
# under wine64 in a real pseudo-terminal.
add_test(NAME e2e_wine COMMAND ${TARRYRUN_HOST_E2E})
set_tests_properties(e2e_wine PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 1800 RUN_SERIAL TRUE ENVIRONMENT
  "${TARRYRUN_WINE_ENV};TARRYRUN_WRAPPER=${CMAKE_CROSSCOMPILING_EMULATOR};TARRYRUN_LAUNCHER=$<TARGET_FILE:tarryrun>;TARRYRUN_CHILD=$<TARGET_FILE:tarry_child>")

# The launcher in console windows of its own, on a private X server, driven
# by X key events. Its own prefix: the window suite's Wine desktop must be
# started with the display set.
if(TARRYRUN_HOST_WINDOW)
  string(REPLACE "${TARRYRUN_WINEPREFIX}" "${CMAKE_BINARY_DIR}/wineprefix-window"
         TARRYRUN_WINDOW_ENV "${TARRYRUN_WINE_ENV}")
  add_test(NAME window COMMAND ${TARRYRUN_HOST_WINDOW})
  set_tests_properties(window PROPERTIES TIMEOUT 1800 RUN_SERIAL TRUE ENVIRONMENT
    "${TARRYRUN_WINDOW_ENV};TARRYRUN_WRAPPER=${CMAKE_CROSSCOMPILING_EMULATOR};TARRYRUN_LAUNCHER=$<TARGET_FILE:tarryrun>;TARRYRUN_CHILD=$<TARGET_FILE:tarry_child>;TARRYRUN_CONSOLE_TOOL=$<TARGET_FILE:console_tool>;TARRYRUN_WINE_SESSION=${TARRYRUN_WINE_SESSION};TARRYRUN_SCREENSHOTS=${CMAKE_BINARY_DIR}/Testing/Temporary")
endif()
