target_link_libraries(unit_${area} PRIVATE tcpip tcpip_proxy baselib OpenSSL::SSL OpenSSL::Crypto)
