# Run by ctest (see host_cases.cmake): one test per case of the harness
# TARRY_HARNESS, named TARRY_PREFIX and the case's full name, run as
# TARRY_RUNNER TARRY_HARNESS --gtest_filter=CASE with TARRY_ENVIRONMENT and
# TARRY_PROPERTIES; where TARRY_MATCHING is set, only the cases whose names
# match it. A case that skips itself counts as skipped.
execute_process(COMMAND ${TARRY_HARNESS} --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
                TIMEOUT 60)
if(NOT status EQUAL 0)
  # One failing entry that says why, rather than a suite that ran nothing.
  string(REPLACE "'" "" errors "${errors}")
  add_test(${TARRY_PREFIX}cases_listed sh -c
           "echo 'cannot list the cases of ${TARRY_HARNESS} (${status}): ${errors} (it is built by the default preset)'; exit 1")
  return()
endif()
# A parameterized case's value follows its name as a comment.
string(REGEX REPLACE "[ ]*#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ].*\\.)$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(suite AND line MATCHES "^  ([^ ]+)$")
    set(case "${suite}${CMAKE_MATCH_1}")
    if(case MATCHES "(^|\\.)DISABLED_")
      continue()
    endif()
    if(TARRY_MATCHING AND NOT case MATCHES "${TARRY_MATCHING}")
      continue()
    endif()
    add_test(${TARRY_PREFIX}${case} ${TARRY_RUNNER} ${TARRY_HARNESS} --gtest_filter=${case})
    set_tests_properties(${TARRY_PREFIX}${case} PROPERTIES
      ENVIRONMENT "${TARRY_ENVIRONMENT}"
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
      ${TARRY_PROPERTIES})
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  add_test(${TARRY_PREFIX}cases_listed sh -c "echo '${TARRY_HARNESS} listed no cases'; exit 1")
endif()
