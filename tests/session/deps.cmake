# The session tests see the handlers' output through a fake of the TCP library's
# connection calls (tests/session/fake_tcp.cpp), defined in the test binary itself.
target_sources(unit_${area} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${area}/fake_tcp.cpp)
target_link_libraries(unit_${area} PRIVATE corvanep_core)
