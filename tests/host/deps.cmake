# The host's unit tests compile the host's pieces (all but the subcommands) directly, and build a
# stand-in module (whole and broken) and two event extensions to load.
set(host_dir ${CMAKE_SOURCE_DIR}/suite/host)
target_sources(unit_host PRIVATE
  ${host_dir}/host_classes.cpp
  ${host_dir}/host_console.cpp
  ${host_dir}/host_control.cpp
  ${host_dir}/host_ctl_admin.cpp
  ${host_dir}/host_ctl_dispatch.cpp
  ${host_dir}/host_events.cpp
  ${host_dir}/host_files.cpp
  ${host_dir}/host_ini.cpp
  ${host_dir}/host_module_loader.cpp
  ${host_dir}/host_netstring.cpp
  ${host_dir}/host_objects.cpp
  ${host_dir}/host_recipient_map.cpp
  ${host_dir}/host_recipient_server.cpp
  ${host_dir}/host_privileges.cpp
  ${host_dir}/host_trusted_files.cpp
  ${host_dir}/host_save_report.cpp
  ${host_dir}/host_service.cpp
  ${host_dir}/host_setting_checks.cpp
  ${host_dir}/host_statistics.cpp
  ${host_dir}/host_tables.cpp
  ${host_dir}/host_values.cpp
  ${host_dir}/console_auth.cpp
  ${host_dir}/console_deadline.cpp
  ${host_dir}/console_help.cpp
  ${host_dir}/console_http.cpp
  ${host_dir}/console_pages.cpp
  ${host_dir}/console_request.cpp
  ${host_dir}/console_settings.cpp)
target_include_directories(unit_host PRIVATE ${host_dir})
target_link_libraries(unit_host PRIVATE platform baselib tcpip host_mail wkui PkgConfig::MICROHTTPD OpenSSL::SSL OpenSSL::Crypto
                      nlohmann_json::nlohmann_json ${CMAKE_DL_LIBS})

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
