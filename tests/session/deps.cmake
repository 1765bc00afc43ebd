# The session tests see the handlers' output through a fake of the TCP library's
# connection calls (tests/session/fake_tcp.cpp), defined in the test binary itself; calls on
# real connections are passed on to the library.
target_sources(unit_${area} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${area}/fake_tcp.cpp)
target_link_libraries(unit_${area} PRIVATE corvanep_core ${CMAKE_DL_LIBS})
