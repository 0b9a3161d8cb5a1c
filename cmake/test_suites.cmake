# One CTest test per GoogleTest suite of a test program, named after the suite
# (with a prefix: "pg/LuwSaveTest"), so `ctest -R Suite` still picks a suite
# while the program starts once per suite rather than once per test: under the
# sanitizers a process's start costs more than most tests. The suites are listed
# when CTest runs, from the program as built, and listed again whenever it changes.
#   qel_add_test_suites(TARGET [PREFIX prefix] [FILTER gtest-filter]
#                       [ENVIRONMENT var=value...] [LABELS label...]
#                       [LAUNCHER command argument...])
# LAUNCHER runs each suite's program through that command (the suites are
# listed from the program alone).
# A suite whose every test skipped reports itself skipped: the test programs'
# main (tests/support/main.cpp) then exits with 77.
set(qel_test_suites_script ${CMAKE_CURRENT_LIST_DIR}/test_suites_list.cmake)

function(qel_add_test_suites target)
  cmake_parse_arguments(arg "" "PREFIX;FILTER" "ENVIRONMENT;LABELS;LAUNCHER" ${ARGN})
  string(MAKE_C_IDENTIFIER "${target}_${arg_PREFIX}" id)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${id}suites")
  set(program "$<TARGET_FILE:${target}>")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
"if(EXISTS [==[${program}]==])
  if(NOT EXISTS [==[${base}_tests.cmake]==] OR
     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN [==[${program}]==] OR
     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN [==[${qel_test_suites_script}]==])
    include([==[${qel_test_suites_script}]==])
    qel_list_test_suites(PROGRAM [==[${program}]==] OUTPUT [==[${base}_tests.cmake]==]
                         WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]
                         PREFIX [==[${arg_PREFIX}]==] FILTER [==[${arg_FILTER}]==]
                         ENVIRONMENT [==[${arg_ENVIRONMENT}]==] LABELS [==[${arg_LABELS}]==]
                         LAUNCHER [==[${arg_LAUNCHER}]==])
  endif()
  include([==[${base}_tests.cmake]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
