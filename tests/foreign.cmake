# A Linux build for another architecture (arm64, armhf): the native build's
# end-to-end harness drives it, in a namespace where QEMU's user-mode
# emulator runs that architecture's programs (tools/foreign-run). Only the
# launcher runs emulated: the harness, the shells and the commands the
# launcher starts are native programs, as on a real board.
# One case per test, each in a namespace of its own.
tarry_host_cases(e2e_${TARRYRUN_DEB_ARCH}.
  RUNNER ${CMAKE_SOURCE_DIR}/tools/foreign-run ${CMAKE_SYSTEM_PROCESSOR}
  ENVIRONMENT "TARRYRUN_LAUNCHER=$<TARGET_FILE:tarryrun>" "TARRYRUN_CHILD=${TARRYRUN_HOST_CHILD}"
    "TARRYRUN_LAUNCHER_STATIC=1" "TARRYRUN_SANITIZED=0" "TARRYRUN_EMULATED=1")

# Where long has 32 bits, the same launcher again with undefined behaviour
# made a trap (no sanitizer runtime needed: the emulator just ends it on the
# trap's signal), driven through the cases that run its clock at an uptime
# past 24.8 days, where milliseconds no longer fit a 32-bit long. The
# shipped build wraps silently there; this one must not meet it at all.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(tarry_sources src/launcher/main.cpp)
  foreach(library tarry_core tarry_platform)
    get_target_property(library_sources ${library} SOURCES)
    list(APPEND tarry_sources ${library_sources})
  endforeach()
  list(TRANSFORM tarry_sources PREPEND ${CMAKE_SOURCE_DIR}/)
  add_executable(tarryrun_ubtrap ${tarry_sources} ${CMAKE_SOURCE_DIR}/src/platform/posix/main.cpp)
  target_include_directories(tarryrun_ubtrap PRIVATE ${CMAKE_SOURCE_DIR}/src/launcher
    ${CMAKE_SOURCE_DIR}/src/pause ${TARRYRUN_PLATFORM_DIR})
  target_compile_options(tarryrun_ubtrap PRIVATE -O2 -fsanitize=undefined
    -fsanitize-undefined-trap-on-error)
  target_link_options(tarryrun_ubtrap PRIVATE -Wl,--gc-sections)
  tarry_host_cases(e2e_${TARRYRUN_DEB_ARCH}_ubtrap.
    RUNNER ${CMAKE_SOURCE_DIR}/tools/foreign-run ${CMAKE_SYSTEM_PROCESSOR}
    ENVIRONMENT "TARRYRUN_LAUNCHER=$<TARGET_FILE:tarryrun_ubtrap>" "TARRYRUN_CHILD=${TARRYRUN_HOST_CHILD}"
      "TARRYRUN_LAUNCHER_STATIC=1" "TARRYRUN_SANITIZED=0" "TARRYRUN_EMULATED=1"
    MATCHING "^Uptime/")
endif()
