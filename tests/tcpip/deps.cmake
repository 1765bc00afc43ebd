target_link_libraries(unit_${area} PRIVATE tcpip baselib OpenSSL::SSL OpenSSL::Crypto)
