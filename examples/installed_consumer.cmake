# Installs the build tree into WORK_DIR/prefix, builds the embedding project
# against it alone (its own build folder, CMAKE_PREFIX_PATH the prefix, no C++
# standard of its own) and runs it. A sanitized build tree needs the sanitizers
# in the consumer too.
foreach(var BUILD_DIR WORK_DIR SOURCE_DIR CXX GENERATOR BINDIR LIBDIR INCLUDEDIR VERSION)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
set(prefix ${WORK_DIR}/prefix)
set(consumer ${WORK_DIR}/consumer)

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGV}\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${prefix})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
string(REGEX MATCH "^[0-9]+" major ${VERSION})
foreach(installed ${BINDIR}/qelrun ${LIBDIR}/libqel.so ${LIBDIR}/libqmrt.so ${LIBDIR}/libqmrt.so.${major}
                  ${LIBDIR}/libqmrt.so.${VERSION} ${INCLUDEDIR}/qmrt/host/runtime/runtime.h
                  ${LIBDIR}/cmake/qmrt/qmrtConfig.cmake ${LIBDIR}/cmake/qmrt/qmrtConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "cmake --install put no ${installed} in place")
  endif()
endforeach()

# Another major version is refused.
math(EXPR next_major "${major} + 1")
file(WRITE ${WORK_DIR}/next_major/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.25)\nproject(next_major LANGUAGES NONE)\nfind_package(qmrt ${next_major} REQUIRED)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/next_major -B ${WORK_DIR}/next_major/build
                        -DCMAKE_PREFIX_PATH=${prefix} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "version: ${VERSION}")
  message(FATAL_ERROR "find_package(qmrt ${next_major}) did not refuse version ${VERSION}:\n${err}")
endif()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${consumer} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${flags}"
    "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${consumer})
run(${consumer}/embedding)
message("${output}")
if(NOT output MATCHES "f_setplatform made a n_cst_platform")
  message(FATAL_ERROR "the embedding program said something else")
endif()
# The installed qelrun finds the installed module by itself.
run(${prefix}/bin/qelrun call n_cst_string of_quote "[{\"type\": \"string\", \"value\": \"x\"}]")
message("${output}")
if(NOT output MATCHES "\"status\":1")
  message(FATAL_ERROR "the installed qelrun did not call the installed module")
endif()
