target_link_libraries(unit_${area} PRIVATE host_mail baselib)
