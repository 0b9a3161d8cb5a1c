# Run by CTest (through the include file cmake/test_suites.cmake writes): lists a
# test program's suites and writes the add_test() of each to OUTPUT.
function(qel_list_test_suites)
  cmake_parse_arguments(arg "" "PROGRAM;OUTPUT;WORKING_DIRECTORY;PREFIX;FILTER" "ENVIRONMENT;LABELS;LAUNCHER" ${ARGN})
  set(filter)
  if(arg_FILTER)
    set(filter "--gtest_filter=${arg_FILTER}")
  endif()
  execute_process(COMMAND "${arg_PROGRAM}" --gtest_list_tests ${filter}
                  WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}" TIMEOUT 60
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${arg_PROGRAM} --gtest_list_tests failed (${result}):\n${listing}${errors}")
  endif()

  # "Suite." or "Prefix/Suite/0.  # TypeParam = ...", then its tests indented
  # by two ("Name" or "Name/0  # GetParam() = ..."). Names are identifiers, "/"
  # and digits; the comments after "#" may hold anything, so they go first.
  string(REGEX REPLACE "[ ]*#[^\n]*" "" listing "${listing}")
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  set(suite)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(tests_${suite})
    elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)$")
      set(test "${CMAKE_MATCH_1}")
      # Disabled tests are not run (nor listed to CTest), as GoogleTest's own run leaves them.
      if(NOT suite MATCHES "(^|/)DISABLED_" AND NOT test MATCHES "^DISABLED_")
        list(APPEND tests_${suite} "${suite}.${test}")
      endif()
    endif()
  endforeach()

  set(launcher "")
  foreach(part IN LISTS arg_LAUNCHER)
    string(APPEND launcher "[==[${part}]==] ")
  endforeach()
  set(script "")
  foreach(suite IN LISTS suites)
    if(NOT tests_${suite})
      continue()
    endif()
    # The suite's tests by name: exactly those the filter chose.
    list(JOIN tests_${suite} ":" names)
    set(name "${arg_PREFIX}${suite}")
    string(APPEND script
           "add_test([==[${name}]==] ${launcher}[==[${arg_PROGRAM}]==] [==[--gtest_filter=${names}]==])\n"
           "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${arg_WORKING_DIRECTORY}]==]"
           " SKIP_RETURN_CODE 77")
    if(arg_ENVIRONMENT)
      string(APPEND script " ENVIRONMENT [==[${arg_ENVIRONMENT}]==]")
    endif()
    if(arg_LABELS)
      string(APPEND script " LABELS [==[${arg_LABELS}]==]")
    endif()
    string(APPEND script ")\n")
  endforeach()
  file(WRITE "${arg_OUTPUT}" "${script}")
endfunction()
