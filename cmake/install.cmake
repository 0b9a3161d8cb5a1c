# cmake --install: the module, the runtime, qelrun and the runtime's public
# headers, with a package configuration so another project writes
#   find_package(qmrt)   ->   qmrt::qmrt (link it), qmrt::qel (the module, to load)
# The layout is bin/, lib/ and include/ under the prefix, so an installed qelrun
# finds the module in ../lib (Runtime::default_module_path).
include(CMakePackageConfigHelpers)

set_target_properties(qmrt PROPERTIES EXPORT_NAME qmrt)
set_target_properties(qel PROPERTIES EXPORT_NAME qel INSTALL_RPATH "$ORIGIN")
set_target_properties(qelrun PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")

install(TARGETS qmrt qel EXPORT qmrtTargets
        LIBRARY DESTINATION lib
        INCLUDES DESTINATION include)
install(TARGETS qelrun RUNTIME DESTINATION bin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/runtime/ DESTINATION include/host/runtime
        FILES_MATCHING PATTERN "*.h")

set(qmrt_cmake_dir lib/cmake/qmrt)
install(EXPORT qmrtTargets NAMESPACE qmrt:: DESTINATION ${qmrt_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qmrtConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/qmrtConfig.cmake INSTALL_DESTINATION ${qmrt_cmake_dir})
install(FILES ${CMAKE_BINARY_DIR}/qmrtConfig.cmake DESTINATION ${qmrt_cmake_dir})
