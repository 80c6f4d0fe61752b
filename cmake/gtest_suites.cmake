# Run by ctest (through TEST_INCLUDE_FILES): adds one test per GoogleTest suite
# of a test binary, so a suite's cases share one process. A sanitizer binary
# takes a noticeable time to start; one process per case would cost more than
# most cases do.
#
# Expects: CMAKE_TOOL, TEST_BINARY, TEST_PREFIX, TEST_LABEL, TEST_ENV (a ;-list),
# TEST_WORKING_DIR, TEST_TIMEOUT, LIST_FILE (cache of the generated tests),
# TEST_CPU_SHARES (the file of measured CPU shares, see below).
# The listing is redone only when the binary (or this file) is newer than the cache.

if(NOT EXISTS "${TEST_BINARY}")
  add_test("${TEST_PREFIX}NOT_BUILT" "${TEST_BINARY}")
  return()
endif()

if(NOT EXISTS "${LIST_FILE}" OR "${TEST_BINARY}" IS_NEWER_THAN "${LIST_FILE}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${LIST_FILE}")
  execute_process(
    COMMAND "${CMAKE_TOOL}" -E env ${TEST_ENV} "${TEST_BINARY}" --gtest_list_tests
    WORKING_DIRECTORY "${TEST_WORKING_DIR}"
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE listing_errors
    RESULT_VARIABLE listing_rc
    TIMEOUT 120)
  if(NOT listing_rc EQUAL 0)
    # An entry that fails with the reason, rather than silently no tests.
    file(WRITE "${LIST_FILE}.failed" "${listing}\n${listing_errors}")
    add_test("${TEST_PREFIX}LISTING_FAILED" sh -c "cat \"$0\"; exit 1" "${LIST_FILE}.failed")
    return()
  endif()

  # Lines of the listing: "Suite." (maybe "  # TypeParam = …"), then "  Case"
  # (maybe "  # GetParam() = …") for each case.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(cases_${suite} 0)
      set(enabled_${suite} 0)
    elseif(suite AND line MATCHES "^  ([^ ]+)")
      set(name "${CMAKE_MATCH_1}")
      math(EXPR cases_${suite} "${cases_${suite}} + 1")
      if(NOT name MATCHES "^DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
        math(EXPR enabled_${suite} "${enabled_${suite}} + 1")
      endif()
    endif()
  endforeach()

  # A suite counts as skipped only when all its cases skipped; gtest then
  # reports no passed case followed by the skipped ones.
  set(out "# Generated from ${TEST_BINARY} --gtest_list_tests\n")
  set(total 0)
  foreach(suite IN LISTS suites)
    set(test "${TEST_PREFIX}${suite}")
    string(APPEND out "add_test([==[${test}]==] [==[${TEST_BINARY}]==] [==[--gtest_filter=${suite}.*]==])\n")
    string(APPEND out "set_tests_properties([==[${test}]==] PROPERTIES"
                      " WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
                      " LABELS [==[${TEST_LABEL}]==]"
                      " TIMEOUT ${TEST_TIMEOUT}"
                      " ENVIRONMENT [==[${TEST_ENV}]==]"
                      " SKIP_REGULAR_EXPRESSION [==[\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\]]==]")
    if(enabled_${suite} EQUAL 0)
      string(APPEND out " DISABLED TRUE")
    endif()
    string(APPEND out ")\nlist(APPEND suite_tests [==[${test}]==])\n")
    math(EXPR total "${total} + ${enabled_${suite}}")
  endforeach()
  string(APPEND out "# cases: ${total}\n")
  file(WRITE "${LIST_FILE}" "${out}")
endif()

set(suite_tests)
include("${LIST_FILE}")

# Each suite claims the share of a core it measured busy, in quarters ("cpu"
# slots; scripts/test offers four per core): suites that mostly wait on
# sockets, timers or servers run beside the busy ones instead of holding a
# core each. A suite not listed claims a whole core. Ignored unless ctest is
# given the file of core slots that scripts/test writes.
set(shares)
if(TEST_CPU_SHARES AND EXISTS "${TEST_CPU_SHARES}")
  file(STRINGS "${TEST_CPU_SHARES}" shares REGEX "^[^# ]+ +[1-4]$")
endif()
foreach(line IN LISTS shares)
  string(REGEX REPLACE " +" ";" fields "${line}")
  list(GET fields 0 name)
  list(GET fields 1 quarters)
  set("quarters_${name}" ${quarters})
endforeach()
foreach(test IN LISTS suite_tests)
  set(quarters 4)
  if(DEFINED "quarters_${test}")
    set(quarters ${quarters_${test}})
  endif()
  set_tests_properties("${test}" PROPERTIES RESOURCE_GROUPS "cpu:${quarters}")
endforeach()
