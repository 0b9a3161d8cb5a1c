# cmake --install: the module, the runtime, qelrun and the runtime's public
# headers, with a package configuration and version so another project writes
#   find_package(qmrt 1.0)   ->   qmrt::qmrt (link it), qmrt::qel (the module, to load)
# The headers go to include/qmrt/, so a consumer's own host/ cannot shadow them and
# it still writes #include "host/runtime/runtime.h".
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(qmrt_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/qmrt)
target_include_directories(qmrt PUBLIC $<INSTALL_INTERFACE:${qmrt_include_dir}>)
set_target_properties(qmrt PROPERTIES EXPORT_NAME qmrt)
set_target_properties(qel PROPERTIES EXPORT_NAME qel INSTALL_RPATH "$ORIGIN")
set_target_properties(qelrun PROPERTIES INSTALL_RPATH "$ORIGIN/${qmrt_module_from_bin}")

install(TARGETS qmrt qel EXPORT qmrtTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS qelrun RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/runtime/ DESTINATION ${qmrt_include_dir}/host/runtime
        FILES_MATCHING PATTERN "*.h")

set(qmrt_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qmrt)
install(EXPORT qmrtTargets NAMESPACE qmrt:: DESTINATION ${qmrt_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qmrtConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/qmrtConfig.cmake INSTALL_DESTINATION ${qmrt_cmake_dir})
# Within a major version the runtime's interface only grows.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qmrtConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qmrtConfig.cmake ${CMAKE_BINARY_DIR}/qmrtConfigVersion.cmake
        DESTINATION ${qmrt_cmake_dir})
