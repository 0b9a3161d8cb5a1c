# Precompiled headers: the standard and third-party headers most sources include,
# parsed once per target instead of once per source file, which takes about a
# third off clang's build.
#   qel_precompile(TARGET [HEADER...])    the standard headers below and HEADERs
#   qel_precompile(TARGET REUSE_FROM OTHER)    OTHER's, built with the same flags
# Clang only: GCC gains little from them, and loses its system headers' exemption
# from warnings through them (libstdc++'s false positives under optimisation then
# stop the build). Not under a compiler launcher either: a compiler cache shares
# objects between build trees, and a precompiled header, whose path is in every
# command, would keep each tree to its own. CMAKE_DISABLE_PRECOMPILE_HEADERS
# turns them off as well.
set(qel_precompiled_standard_headers
    <algorithm> <array> <cmath> <cstdint> <cstring> <functional> <limits> <map> <memory>
    <optional> <string> <string_view> <unordered_map> <utility> <vector>)

function(qel_precompile target)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_LAUNCHER)
    return()
  endif()
  if(ARGV1 STREQUAL "REUSE_FROM")
    target_precompile_headers(${target} REUSE_FROM ${ARGV2})
  else()
    target_precompile_headers(${target} PRIVATE ${qel_precompiled_standard_headers} ${ARGN})
  endif()
endfunction()
