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
# What runs Wine: the emulator setting itself for wine64; for the 32-bit
# loader a script that runs it where 32-bit programs run (tools/foreign-run i386).
set(TARRYRUN_WINE ${CMAKE_CROSSCOMPILING_EMULATOR})
if(TARRYRUN_PE_MACHINE STREQUAL "i386")
  # Where the kernel refuses 32-bit programs, QEMU's user-mode emulator
  # runs them in a private namespace; only where neither works do the Wine
  # suites give way to one skipped test that names the reason. Configuring
  # downloads nothing: the emulator is the one already in build/qemu (or
  # installed), which tools/fetch-qemu fetches and tools/test fetches first.
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/probe-32bit
                  OUTPUT_VARIABLE TARRYRUN_32BIT OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE TARRYRUN_PROBE_RESULT)
  if(TARRYRUN_PROBE_RESULT EQUAL 1 AND TARRYRUN_32BIT MATCHES "no QEMU user-mode emulator")
    message(WARNING "32-bit programs: ${TARRYRUN_32BIT}. The Wine suites of this "
            "build will be skipped: run tools/fetch-qemu, then configure again.")
  else()
    message(STATUS "32-bit programs: ${TARRYRUN_32BIT}")
  endif()
  # An emulator registered where the probe runs must not pass for the kernel.
  add_test(NAME probe_sees_the_kernel COMMAND ${CMAKE_SOURCE_DIR}/tests/probe/emulator-registered)
  set_tests_properties(probe_sees_the_kernel PROPERTIES SKIP_RETURN_CODE 77)
  if(NOT TARRYRUN_PROBE_RESULT EQUAL 0 AND NOT TARRYRUN_PROBE_RESULT EQUAL 3)
    add_test(NAME wine32 COMMAND sh -c "echo '${TARRYRUN_32BIT}'; exit 77")
    set_tests_properties(wine32 PROPERTIES SKIP_RETURN_CODE 77)
    return()
  endif()
  set(TARRYRUN_WINE ${CMAKE_BINARY_DIR}/wine32)
  if(TARRYRUN_PROBE_RESULT EQUAL 0)
    set(TARRYRUN_I386_RUN "")
  else()
    set(TARRYRUN_I386_RUN "'${CMAKE_SOURCE_DIR}/tools/foreign-run' i386 ")
  endif()
  file(WRITE ${TARRYRUN_WINE}
    "#!/bin/sh\n# The 32-bit Wine loader, where 32-bit programs run.\n"
    "exec ${TARRYRUN_I386_RUN}'${CMAKE_CROSSCOMPILING_EMULATOR}' \"$@\"\n")
  file(CHMOD ${TARRYRUN_WINE} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND TARRYRUN_WINE_ENV "WINEARCH=win32")
endif()

set(TARRYRUN_WINE_SESSION ${CMAKE_SOURCE_DIR}/tools/wine-session)
set(TARRYRUN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(TARRYRUN_WINE_ENV "WINEPREFIX=${TARRYRUN_WINEPREFIX};${TARRYRUN_WINE_ENV}")
add_test(NAME wine_start COMMAND ${TARRYRUN_WINE_SESSION} start ${TARRYRUN_WINE})
add_test(NAME wine_stop COMMAND ${TARRYRUN_WINE_SESSION} stop ${TARRYRUN_WINE})
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${TARRYRUN_WINE_ENV}")
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${TARRYRUN_WINE_ENV}")

set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
add_executable(unit_tests unit/bracket_test.cpp)
target_link_libraries(unit_tests PRIVATE tarry_core gtest_main)
target_link_options(unit_tests PRIVATE -static)
add_test(NAME unit_tests COMMAND ${TARRYRUN_WINE} $<TARGET_FILE:unit_tests>)
set_tests_properties(unit_tests PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${TARRYRUN_WINE_ENV}")

# The end-to-end suite is a host program: it drives the Windows launcher
# under Wine in a real pseudo-terminal, one case per test, side by side in
# the one prefix.
tarry_host_cases(e2e_wine.
  ENVIRONMENT ${TARRYRUN_WINE_ENV} "TARRYRUN_WRAPPER=${TARRYRUN_WINE}"
    "TARRYRUN_LAUNCHER=$<TARGET_FILE:tarryrun>" "TARRYRUN_CHILD=$<TARGET_FILE:tarry_child>"
    "TARRYRUN_CONSOLE_TOOL=$<TARGET_FILE:console_tool>"
    "TARRYRUN_LAUNCHER_STATIC=1" "TARRYRUN_SANITIZED=0" "TARRYRUN_EMULATED=0"
  PROPERTIES FIXTURES_REQUIRED wine)

# The launcher in console windows of its own, on a private X server, driven
# by X key events. Its own prefix: the window suite's Wine desktop must be
# started with the display set. Nothing of it is shared with the
# end-to-end cases, which run beside it; it is the longest test here, and
# starts first.
if(TARRYRUN_HOST_WINDOW)
  string(REPLACE "${TARRYRUN_WINEPREFIX}" "${CMAKE_BINARY_DIR}/wineprefix-window"
         TARRYRUN_WINDOW_ENV "${TARRYRUN_WINE_ENV}")
  add_test(NAME window COMMAND ${TARRYRUN_HOST_WINDOW})
  set_tests_properties(window PROPERTIES TIMEOUT 1800 COST 1000 ENVIRONMENT
    "${TARRYRUN_WINDOW_ENV};TARRYRUN_WRAPPER=${TARRYRUN_WINE};TARRYRUN_LAUNCHER=$<TARGET_FILE:tarryrun>;TARRYRUN_CHILD=$<TARGET_FILE:tarry_child>;TARRYRUN_CONSOLE_TOOL=$<TARGET_FILE:console_tool>;TARRYRUN_WINE_SESSION=${TARRYRUN_WINE_SESSION};TARRYRUN_SCREENSHOTS=${CMAKE_BINARY_DIR}/Testing/Temporary")
endif()
