# The host's unit tests compile the host's pieces (all but the subcommands) directly, and build a
# stand-in module (whole and broken) and two event extensions to load.
include(${CMAKE_SOURCE_DIR}/suite/host/host_pieces.cmake)
target_sources(unit_host PRIVATE ${CORVANE_HOST_PIECES})
target_include_directories(unit_host PRIVATE ${host_dir})
target_link_libraries(unit_host PRIVATE ${CORVANE_HOST_PIECES_LIBS})

set(host_modules ${CMAKE_CURRENT_SOURCE_DIR}/host/modules)
add_library(host_test_module MODULE ${host_modules}/test_module.cpp)
add_library(host_test_module_broken MODULE ${host_modules}/test_module.cpp)
target_compile_definitions(host_test_module_broken PRIVATE TEST_MODULE_BROKEN)
add_library(host_test_extension_zero MODULE ${host_modules}/test_extension.cpp)
target_compile_definitions(host_test_extension_zero PRIVATE TEST_ANSWER=0)
add_library(host_test_extension_ten MODULE ${host_modules}/test_extension.cpp)
target_compile_definitions(host_test_extension_ten PRIVATE TEST_ANSWER=10)
foreach(lib host_test_module host_test_module_broken host_test_extension_zero host_test_extension_ten)
  target_link_libraries(${lib} PRIVATE platform)
  set_target_properties(${lib} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/host
                                          CXX_VISIBILITY_PRESET hidden)
  add_dependencies(unit_host ${lib})
endforeach()
target_compile_definitions(unit_host PRIVATE HOST_TEST_LIB_DIR="${CMAKE_BINARY_DIR}/tests/host")
