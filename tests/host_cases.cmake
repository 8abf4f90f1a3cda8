# The builds that the native build's end-to-end harness drives (static,
# arm64, armhf, win32, win64) register its cases one per CTest entry, as
# the native build does, so that ctest -j runs them side by side. The
# harness is another build's program: its cases are listed when ctest runs
# (a directory's TEST_INCLUDE_FILES), from the harness as it is then.
#
# tarry_host_cases(PREFIX
#                  [RUNNER COMMAND...]      what runs the harness (foreign-run)
#                  [ENVIRONMENT NAME=VALUE...]
#                  [PROPERTIES NAME VALUE...]
#                  [MATCHING REGEX])        only the cases whose names match
# Generator expressions are allowed in the first three.
function(tarry_host_cases prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MATCHING" "RUNNER;ENVIRONMENT;PROPERTIES")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${prefix}cases.cmake)
  file(GENERATE OUTPUT ${script} CONTENT
"set(TARRY_HARNESS [==[${TARRYRUN_HOST_E2E}]==])
set(TARRY_PREFIX [==[${prefix}]==])
set(TARRY_RUNNER [==[${arg_RUNNER}]==])
set(TARRY_ENVIRONMENT [==[${arg_ENVIRONMENT}]==])
set(TARRY_PROPERTIES [==[${arg_PROPERTIES}]==])
set(TARRY_MATCHING [==[${arg_MATCHING}]==])
include([==[${CMAKE_SOURCE_DIR}/tests/host_cases_add.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
