// The library's configuration and persistent state under a host root.
#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdlib>
#include <string>

#include "main/library_files.h"
#include "tests/unit/support/test_support.h"

TEST(LibraryFiles, UnderAHostRootTheyAreTheRoots)
{
    TemporaryHostRoot root;
    unsetenv("SNMPCONFPATH");
    unsetenv("SNMP_PERSISTENT_DIR");
    set_persistent_directory(nullptr);  // the library's own default again
    const std::string machine_default = get_persistent_directory();
    place_library_files_under_host_root();
    EXPECT_STREQ(netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CONFIGURATION_DIR),
                 (root.path() + "/etc/snmp").c_str());
    EXPECT_EQ(std::string(get_persistent_directory()), root.path() + machine_default);

    // A path the caller set keeps its place.
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CONFIGURATION_DIR, nullptr);
    set_persistent_directory(nullptr);
    setenv("SNMPCONFPATH", "/elsewhere", 1);
    setenv("SNMP_PERSISTENT_DIR", "/elsewhere/state", 1);
    place_library_files_under_host_root();
    EXPECT_EQ(netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CONFIGURATION_DIR),
              nullptr);
    EXPECT_STREQ(get_persistent_directory(), "/elsewhere/state");
    unsetenv("SNMPCONFPATH");
    unsetenv("SNMP_PERSISTENT_DIR");
    set_persistent_directory(nullptr);
}
