#include "main/library_files.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdlib>
#include <string>

#include "host/host_root.h"

void place_library_files_under_host_root()
{
    if (host_root().empty())
        return;
    if (!getenv("SNMPCONFPATH"))
        netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CONFIGURATION_DIR,
                              host_path("/etc/snmp").c_str());
    if (!getenv("SNMP_PERSISTENT_DIR")) {
        const std::string persistent = host_path(get_persistent_directory());
        set_persistent_directory(persistent.c_str());
    }
}
