# A Linux build for another architecture (arm64, armhf): the native build's
# end-to-end harness drives it, in a namespace where QEMU's user-mode
# emulator runs that architecture's programs (tools/foreign-run). Only the
# launcher runs emulated: the harness, the shells and the commands the
# launcher starts are native programs, as on a real board.
# The suite runs whole, in three parts that ctest can run side by side:
# job control under shells (and leading a session), the terminfo key
# table, and the rest. A new
# suite of tests lands in "rest" unless its name is added to a part here.
set(TARRYRUN_FOREIGN_PARTS
  "job_control=JobControl.*:SlowedJobControl.*:LeadingItsSession.*:Interactive/Shells.*"
  "keys=Keys/TerminfoKeys.*"
  "rest=-JobControl.*:SlowedJobControl.*:LeadingItsSession.*:Interactive/Shells.*:Keys/TerminfoKeys.*")
foreach(part IN LISTS TARRYRUN_FOREIGN_PARTS)
  string(REGEX REPLACE "=.*" "" name "${part}")
  string(REGEX REPLACE "^[^=]*=" "" filter "${part}")
  set(test e2e_${TARRYRUN_DEB_ARCH}_${name})
  add_test(NAME ${test} COMMAND ${CMAKE_SOURCE_DIR}/tools/foreign-run ${CMAKE_SYSTEM_PROCESSOR}
           ${TARRYRUN_HOST_E2E} --gtest_filter=${filter})
  set_tests_properties(${test} PROPERTIES TIMEOUT 1800 ENVIRONMENT
    "TARRYRUN_LAUNCHER=$<TARGET_FILE:tarryrun>;TARRYRUN_CHILD=${TARRYRUN_HOST_CHILD}")
endforeach()
