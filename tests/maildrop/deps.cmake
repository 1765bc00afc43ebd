# The maildrop tests replace the TCP library's write and read calls with a recorder.
target_sources(unit_${area} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${area}/fake_conn.cpp)
target_link_libraries(unit_${area} PRIVATE corvanep_core)
