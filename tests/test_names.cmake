# Fails when a parameterised test is named by its number alone: each table
# of cases gives its cases names of their own, so that a name from a log
# names the same case in every build. TESTS holds the test programs.
set(faults "")
foreach(program IN LISTS TESTS)
  execute_process(COMMAND ${program} --gtest_list_tests OUTPUT_VARIABLE listing
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(APPEND faults "\n  ${program} could not list its tests")
    continue()
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^  [^ ]*/[0-9]+( |$)")
      string(APPEND faults "\n  ${program}:${line}")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "cases named by their number alone:${faults}")
endif()
