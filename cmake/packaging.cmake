# Installation and the Debian package.
# `cmake --install build --prefix DIR` puts the program into DIR/bin and the module and the
# suite libraries into DIR/lib/corvane (private libraries, found through $ORIGIN-based run
# paths, so the tree can be moved as a whole); the unit, the logrotate stanza and the
# documents (README, the console guide, the fail2ban filter) go to DIR/lib/systemd/system,
# DIR/share/corvane and DIR/share/doc/corvane.
# `cpack -G DEB` (in the build directory) makes corvane_<version>_<arch>.deb with prefix
# /usr, the logrotate stanza in /etc/logrotate.d and the maintainer scripts of packaging/debian.
set(CORVANE_LIB_DIR lib/corvane)
install(TARGETS corvane RUNTIME DESTINATION bin COMPONENT server)
install(TARGETS corvanep baselib tcpip wkui tcpcertui LIBRARY DESTINATION ${CORVANE_LIB_DIR} COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/corvane.service DESTINATION lib/systemd/system COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/corvane.logrotate DESTINATION share/corvane COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/console.md DESTINATION share/doc/corvane
        COMPONENT server)
# The fail2ban filter for the console lines, to be copied to /etc/fail2ban/filter.d.
install(FILES ${CMAKE_SOURCE_DIR}/docs/fail2ban/corvane.conf DESTINATION share/doc/corvane/fail2ban COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/include/corvane/events.h DESTINATION include/corvane COMPONENT server)
# Only in the package: the stanza where logrotate reads it.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/corvane.logrotate DESTINATION /etc/logrotate.d RENAME corvane
        COMPONENT system EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Corvane administrators <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Corvane POP3 server")
set(CPACK_PACKAGE_DESCRIPTION "The Corvane mail-server host with its POP3 module: POP3 with APOP, STLS, direct TLS,\n XTND XMIT through the local MTA, and a local delivery agent for MTAs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server system)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# The libraries the program links (OpenSSL, GMime, libldap, libpam...) come from SHLIBDEPS;
# pam_unix, which the sample /etc/pam.d/corvane names, is in Debian's libpam-modules.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, logrotate")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpam-modules")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "postfix | mail-transport-agent")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm
    ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
