target_link_libraries(unit_${area} PRIVATE baselib)
