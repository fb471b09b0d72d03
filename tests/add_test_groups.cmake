# Lists a test binary's tests and writes the ctest file that runs them, run after each build of it
# (cmake -P). A test process starts with a fixed cost that dwarfs most unit tests' own work: the
# dynamic loader, and under the sanitizers their runtime's start and the leak scan at exit, about a
# fifth of a second each. So the tests of one suite run a few at a time in one process, in the
# order the binary lists them, as GoogleTest itself would run them:
#   "Suite.*"          every test of a suite of at most GROUP tests;
#   "Suite.[2/3]"      the second of three processes of a larger suite.
# A process stops at nothing: every test of it runs, and its output names each one that failed.
# The rows of a table (parameterised tests, "Suite/test.row/name") stay one process each: a row is
# a case of its own, usually a costly one. GROUP 1 gives every test a process of its own, under the
# names "Suite.test". A disabled test is listed, disabled, under its own name. A long test (LONG)
# runs alone with a time limit of its own.
#
# Variables: TEST_EXECUTABLE, TEST_WORKING_DIR, CTEST_FILE, GROUP, TEST_PROPERTIES (a list of
# property/value pairs for set_tests_properties), DISCOVERY_TIMEOUT, LONG (names "Suite.test"
# separated by commas; a table's "Prefix/Suite.test" names each of its rows), LONG_LIMIT (their
# limit, in seconds).
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${output}")
endif()

# Names go into the ctest file as bracket arguments; a name holding "]=]" would end one.
function(quoted out text)
  if(text MATCHES "]=]")
    message(FATAL_ERROR "a test name holds \"]=]\": ${text}")
  endif()
  set(${out} "[=[${text}]=]" PARENT_SCOPE)
endfunction()

set(script "")
set(property_text "")
if(TEST_ENV)
  quoted(q "${TEST_ENV}")
  string(APPEND property_text " ENVIRONMENT ${q}")
endif()
if(TEST_LABELS)
  quoted(q "${TEST_LABELS}")
  string(APPEND property_text " LABELS ${q}")
endif()
string(REPLACE "," ";" long_tests "${LONG}")

# One ctest test: its name, the filter of the process, whether it is disabled, and its own time
# limit (empty: the test command's). Tests whose output says a test was skipped (GTEST_SKIP) are
# shown skipped only when they are alone: a process of several still counts as passed when one of
# them skipped and the others passed.
macro(add_one name filter alone disabled limit)
  quoted(qn "${name}")
  quoted(qf "--gtest_filter=${filter}")
  quoted(qd "${TEST_WORKING_DIR}")
  string(APPEND script "add_test(${qn} \"${TEST_EXECUTABLE}\" ${qf})\n")
  string(APPEND script "set_tests_properties(${qn} PROPERTIES WORKING_DIRECTORY ${qd}")
  if(${alone})
    string(APPEND script " SKIP_REGULAR_EXPRESSION [=[\\[  SKIPPED \\]]=]")
  endif()
  if(${disabled})
    string(APPEND script " DISABLED TRUE")
  endif()
  if(NOT "${limit}" STREQUAL "")
    string(APPEND script " TIMEOUT ${limit}")
  endif()
  string(APPEND script "${property_text})\n")
endmacro()

# Ends the suite read so far: its tests as processes of at most GROUP tests each.
macro(flush_suite)
  if(suite AND suite_tests)
    list(LENGTH suite_tests count)
    if(suite MATCHES "/" OR GROUP LESS_EQUAL 1)
      foreach(test IN LISTS suite_tests)
        add_one("${suite}.${test}" "${suite}.${test}" TRUE FALSE "")
      endforeach()
    else()
      math(EXPR parts "(${count} + ${GROUP} - 1) / ${GROUP}")
      # Parts of even size rather than full ones and a short last one.
      math(EXPR per_part "(${count} + ${parts} - 1) / ${parts}")
      set(part 1)
      set(filter "")
      set(in_part 0)
      set(seen 0)
      foreach(test IN LISTS suite_tests)
        if(filter)
          string(APPEND filter ":")
        endif()
        string(APPEND filter "${suite}.${test}")
        math(EXPR in_part "${in_part} + 1")
        math(EXPR seen "${seen} + 1")
        if(in_part EQUAL per_part OR seen EQUAL count)
          if(parts EQUAL 1)
            set(name "${suite}.*")
          else()
            set(name "${suite}.[${part}/${parts}]")
          endif()
          if(count EQUAL 1)
            set(name "${suite}.${test}")
            add_one("${name}" "${filter}" TRUE FALSE "")
          else()
            add_one("${name}" "${filter}" FALSE FALSE "")
          endif()
          math(EXPR part "${part} + 1")
          set(filter "")
          set(in_part 0)
        endif()
      endforeach()
    endif()
  endif()
  set(suite_tests "")
endmacro()

string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suite "")
set(suite_tests "")
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES "gtest_main\\.cc")
    continue()
  endif()
  if(NOT line MATCHES "^  ")
    flush_suite()
    string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
  else()
    string(STRIP "${line}" test)
    string(REGEX REPLACE " +#.*" "" test "${test}")
    if(suite MATCHES "^DISABLED_" OR test MATCHES "^DISABLED_")
      string(REGEX REPLACE "^DISABLED_" "" shown_suite "${suite}")
      string(REGEX REPLACE "^DISABLED_" "" shown_test "${test}")
      add_one("${shown_suite}.${shown_test}" "${suite}.${test}" TRUE TRUE "")
    else()
      set(long FALSE)
      foreach(name IN LISTS long_tests)
        string(FIND "${suite}.${test}" "${name}/" row)
        if("${suite}.${test}" STREQUAL name OR row EQUAL 0)
          set(long TRUE)
        endif()
      endforeach()
      if(long)
        add_one("${suite}.${test}" "${suite}.${test}" TRUE FALSE "${LONG_LIMIT}")
      else()
        list(APPEND suite_tests "${test}")
      endif()
    endif()
  endif()
endforeach()
flush_suite()

file(WRITE "${CTEST_FILE}" "${script}")
