#include "common/periodic_check.h"

#include "host/clock.h"

bool periodic_scan_due(time_t& deadline, int interval_seconds)
{
    const time_t now = host_now();
    if (now < deadline)
        return false;
    deadline = now + interval_seconds;
    return true;
}

int check_table_status(time_t& deadline, int interval_seconds, const TableDefinition& table)
{
    if (!periodic_scan_due(deadline, interval_seconds))
        return 0;
    netsnmp_cache* cache =
        netsnmp_cache_find_by_oid(table.table_oid, static_cast<int>(table.table_oid_length));
    if (cache && cache->magic)
        table.container_load(static_cast<netsnmp_container*>(cache->magic));
    return 0;
}
