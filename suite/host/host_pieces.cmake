# The host program's pieces, all but the subcommands and main: what the host's unit tests and
# the fuzz targets compile directly. A new piece of the host goes here, so both keep linking.
set(host_dir ${CMAKE_SOURCE_DIR}/suite/host)
set(CORVANE_HOST_PIECES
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
  ${host_dir}/host_unix_service.cpp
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
# What they need to link.
set(CORVANE_HOST_PIECES_LIBS platform baselib tcpip host_mail wkui PkgConfig::MICROHTTPD OpenSSL::SSL OpenSSL::Crypto
    nlohmann_json::nlohmann_json ${CMAKE_DL_LIBS})
