# What a host gets: `cmake --install <build> [--strip]` with DESTDIR set to
# the root to fill (a staging folder, or a virtual host's root). The paths
# are the host's own and absolute, because the daemon and the service script
# name them as they stand; CMAKE_INSTALL_PREFIX plays no part.
set(ZOG_INSTALL_DIR /opt/zoghelpr)

install(TARGETS zoghelper RUNTIME DESTINATION ${ZOG_INSTALL_DIR}/bin)
install(FILES data/pci.ids DESTINATION ${ZOG_INSTALL_DIR}/data)
# The host's Python runs it; it need not be executable.
install(FILES data/intf-mgmt.py DESTINATION ${ZOG_INSTALL_DIR}/data)
install(DIRECTORY mibs/ DESTINATION ${ZOG_INSTALL_DIR}/mibs
        FILES_MATCHING PATTERN "TVX-*-MIB.txt")
install(FILES docs/zoghelper.8 DESTINATION ${ZOG_INSTALL_DIR}/man/man8)
install(PROGRAMS install/etc/init.d/zoghelper DESTINATION /etc/init.d)
# The community it may hold is for root's eyes only.
install(FILES install/etc/snmp/zoghelper.conf DESTINATION /etc/snmp
        PERMISSIONS OWNER_READ OWNER_WRITE)
