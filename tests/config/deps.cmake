# The configuration tests link the module core. Until the suite libraries land, small
# stand-ins of the calls the configuration code makes are linked instead.
target_link_libraries(unit_config PRIVATE corvanep_core)
file(GLOB _baselib_srcs ${CMAKE_SOURCE_DIR}/suite/baselib/*.cpp)
list(FILTER _baselib_srcs EXCLUDE REGEX "placeholder\\.cpp$")
if(NOT _baselib_srcs)
  target_sources(unit_config PRIVATE ${CMAKE_CURRENT_LIST_DIR}/stand_in_baselib.cpp)
endif()
file(GLOB _tcpip_srcs ${CMAKE_SOURCE_DIR}/suite/tcpip/*.cpp)
list(FILTER _tcpip_srcs EXCLUDE REGEX "placeholder\\.cpp$")
if(NOT _tcpip_srcs)
  target_sources(unit_config PRIVATE ${CMAKE_CURRENT_LIST_DIR}/stand_in_tcpip.cpp)
endif()
