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
