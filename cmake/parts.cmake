# The parts of the build: every folder of sources is one target that names the folders it
# uses, and its code sees the headers of those folders only (with platform/ and include/,
# which everything may use). scripts/include_graph.py reads the same USES lists, prints the
# graph and fails on an include that is not declared or on a cycle; the compiler already
# refuses most, since a header outside the view is not found.
#
# Module and suite code names headers from the repository root ("session/thread.h"): its
# include directory is a view of the source tree, a directory in the build tree holding a
# link to each folder it may see. A link to a folder shows the folders below it too
# (config/ shows config/ui/); the script tells those apart.

# corvane_view(<target> <PRIVATE|PUBLIC|INTERFACE> <folder>...): the target's include view.
function(corvane_view target scope)
  set(view ${CMAKE_BINARY_DIR}/include_views/${target})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  # Parents first: a folder that a parent's link already shows needs no link of its own.
  set(folders ${ARGN})
  list(SORT folders)
  foreach(folder ${folders})
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "${target} uses ${folder}, which is no folder of the sources")
    endif()
    get_filename_component(parent ${view}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT EXISTS ${view}/${folder})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} ${scope} ${view})
endfunction()

# Declarations shared by everything: the host tables, the suite libraries, the SDK.
add_library(platform INTERFACE)
corvane_view(platform INTERFACE platform)
target_include_directories(platform INTERFACE ${CMAKE_SOURCE_DIR}/include)

# cp_part(<target> [USES <folder>...]): a part of the module, every .cpp of the calling folder
# (tests live under tests/), an object library joined into the module.
function(cp_part name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES")
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "module_exports\\.cpp$")
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} OBJECT ${srcs})
  file(RELATIVE_PATH self ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  corvane_view(${name} PRIVATE ${self} ${arg_USES})
  target_link_libraries(${name} PUBLIC platform)
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# suite_part(<target> <SHARED|STATIC> [USES <folder>...] [LIBS <library>...]): a suite
# library of every .cpp of the calling folder.
function(suite_part name kind)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "USES;LIBS")
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} ${kind} ${srcs})
  file(RELATIVE_PATH self ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  corvane_view(${name} PRIVATE ${self} ${arg_USES})
  target_link_libraries(${name} PUBLIC platform PRIVATE ${arg_LIBS})
endfunction()

# Tests, fuzz targets and benchmarks look inside whatever they test.
function(corvane_sees_everything target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
