# Run after a test program is linked (cmake -P): lists its GoogleTest cases and
# writes the CTest file that registers them. By default each test suite is one
# CTest test, one process: a sanitized test program takes a good part of a
# second just to start, and the cases of a suite share their fixture's set-up,
# so a process per case spent most of the test phase starting programs. The
# test's name is the suite's (`ctest -R Suite` runs it); GoogleTest prints
# every case and names each failing one with its output. With
# VEXMORA_TEST_CASES=1 in ctest's environment every case is a CTest test of
# its own again, named Suite.Case, so `ctest -R Suite.Case` runs just that.
#
# Inputs: TEST_EXECUTABLE, TEST_NAME (the program's target), TEST_EMULATOR
# (a ;-list run in front of the program), TEST_WORKING_DIR, TEST_SERIAL (a
# GoogleTest filter of the cases that run alone, may be empty), TEST_IN_TURN
# (a filter of the cases that run beside other tests but never beside one
# another, may be empty), TEST_MATCHES (a filter of cases that run as
# TEST_IN_TURN's do, in a turn of their own beside those, may be empty),
# TEST_TIMEOUT
# (seconds per case), TEST_PER_CASE (true: a CTest test per case whatever
# VEXMORA_TEST_CASES says), TEST_LABELS, TEST_FIXTURES, SUITES_DIR (where every
# program's suite list is kept, to tell apart suites of the same name),
# CTEST_FILE (the file written).

function(vexmora_list_cases filter out_suites)
  execute_process(COMMAND ${TEST_EMULATOR} ${TEST_EXECUTABLE} --gtest_list_tests "--gtest_filter=${filter}"
                  WORKING_DIRECTORY ${TEST_WORKING_DIR}
                  TIMEOUT 120
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE ${CTEST_FILE})
    message(FATAL_ERROR "Listing the cases of ${TEST_EXECUTABLE} failed (${rc}):\n${listing}\n${errors}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
      set(suite ${CMAKE_MATCH_1})
      list(APPEND suites ${suite})
      set(cases_${suite} "")
    elseif(suite AND line MATCHES "^  ([^ #]+)( +#.*)?$")
      list(APPEND cases_${suite} ${CMAKE_MATCH_1})
    endif()
  endforeach()
  foreach(s IN LISTS suites)
    set(cases_${s} ${cases_${s}} PARENT_SCOPE)
  endforeach()
  set(${out_suites} ${suites} PARENT_SCOPE)
endfunction()

set(command_head "")
foreach(arg IN LISTS TEST_EMULATOR ITEMS ${TEST_EXECUTABLE})
  string(APPEND command_head " [==[${arg}]==]")
endforeach()

set(common_props "WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]")
if(TEST_LABELS)
  string(APPEND common_props " LABELS [==[${TEST_LABELS}]==]")
endif()
if(TEST_FIXTURES)
  string(APPEND common_props " FIXTURES_REQUIRED [==[${TEST_FIXTURES}]==]")
endif()

set(all_suites "")
set(by_case "")
set(by_suite "")
# The cases of neither filter, as a GoogleTest negative pattern.
set(apart "")
foreach(f IN ITEMS "${TEST_SERIAL}" "${TEST_IN_TURN}" "${TEST_MATCHES}")
  if(f)
    if(apart)
      string(APPEND apart ":${f}")
    else()
      set(apart "${f}")
    endif()
  endif()
endforeach()
foreach(part serial in_turn matches rest)
  if(NOT part STREQUAL "rest")
    string(TOUPPER "TEST_${part}" named_by)
    if(NOT ${named_by})
      continue()
    endif()
    set(filter "${${named_by}}")
    set(negative "")
    if(part STREQUAL "serial")
      set(extra " RUN_SERIAL TRUE")
    elseif(part STREQUAL "in_turn")
      set(extra " RESOURCE_LOCK vexmora_in_turn")
    else()
      set(extra " RESOURCE_LOCK vexmora_matches")
    endif()
  else()
    if(apart)
      set(filter "-${apart}")
      set(negative "-${apart}")
    else()
      set(filter "*")
      set(negative "")
    endif()
    set(extra "")
  endif()
  vexmora_list_cases("${filter}" suites)
  foreach(s IN LISTS suites)
    list(APPEND all_suites ${s})
    set(cases "${cases_${s}}")
    list(LENGTH cases n)
    if(n EQUAL 0)
      continue()
    endif()
    foreach(c IN LISTS cases)
      string(APPEND by_case "  add_test([==[${s}.${c}]==]${command_head} [==[--gtest_filter=${s}.${c}]==] --gtest_also_run_disabled_tests)\n")
      string(APPEND by_case "  set_tests_properties([==[${s}.${c}]==] PROPERTIES ${common_props} TIMEOUT ${TEST_TIMEOUT}${extra} SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
    endforeach()
    # The suite's budget grows with its cases, up to 20 minutes: a hang still
    # ends on its own.
    math(EXPR timeout "${TEST_TIMEOUT} * ${n}")
    if(timeout GREATER 1200)
      set(timeout 1200)
    endif()
    # A suite is reported skipped only when every one of its cases skipped
    # (the listener in gtest_groups.cpp prints the line): a skipped case
    # beside a failing one still fails its test.
    if(NOT part STREQUAL "rest")
      # Only the suite's cases the filter names run alone or in turn.
      list(TRANSFORM cases PREPEND "${s}." OUTPUT_VARIABLE named)
      list(JOIN named ":" suite_filter)
    else()
      set(suite_filter "${s}.*${negative}")
    endif()
    string(APPEND by_suite "  vexmora_suite_test_name(name [==[${s}]==])\n")
    string(APPEND by_suite "  add_test(\"\${name}\"${command_head} [==[--gtest_filter=${suite_filter}]==])\n")
    string(APPEND by_suite "  set_tests_properties(\"\${name}\" PROPERTIES ${common_props} TIMEOUT ${timeout}${extra} SKIP_REGULAR_EXPRESSION [==[vexmora: every case of this run skipped]==])\n")
  endforeach()
endforeach()

# CTest reads the file with the oldest policies: plain 1 and 0, no IN_LIST.
if(TEST_PER_CASE)
  set(per_case 1)
else()
  set(per_case 0)
endif()

list(REMOVE_DUPLICATES all_suites)
file(MAKE_DIRECTORY ${SUITES_DIR})
string(REPLACE ";" "\n" suite_lines "${all_suites}")
file(WRITE ${SUITES_DIR}/${TEST_NAME}.txt "${suite_lines}\n")

file(WRITE ${CTEST_FILE} "# Written by VexmoraTestGroups.cmake after ${TEST_NAME} was linked.
if(${per_case} OR (\"\$ENV{VEXMORA_TEST_CASES}\" AND NOT \"\$ENV{VEXMORA_TEST_CASES}\" STREQUAL \"0\"))
${by_case}else()
  # A suite of the same name in another test program: both are named with
  # their program, so every CTest name stays unique.
  set(_vexmora_other_suites \"\")
  file(GLOB _vexmora_lists [==[${SUITES_DIR}/*.txt]==])
  foreach(_l IN LISTS _vexmora_lists)
    if(NOT _l STREQUAL [==[${SUITES_DIR}/${TEST_NAME}.txt]==])
      file(STRINGS \${_l} _s)
      list(APPEND _vexmora_other_suites \${_s})
    endif()
  endforeach()
  macro(vexmora_suite_test_name out suite)
    list(FIND _vexmora_other_suites \"\${suite}\" _at)
    if(_at GREATER -1)
      set(\${out} \"\${suite} (${TEST_NAME})\")
    else()
      set(\${out} \"\${suite}\")
    endif()
  endmacro()
${by_suite}endif()
")
