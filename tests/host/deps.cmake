# The host's unit tests link the host's libraries (all but the subcommands, suite/host/cli/), and
# build a stand-in module (whole and broken) and two event extensions to load.
target_link_libraries(unit_host PRIVATE host_runtime host_console host_abi host_common host_mail wkui)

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
