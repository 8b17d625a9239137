#include "tests/unit/tvxiScsi_tables/iscsi_tables_fixture.h"

#include "common/mib_group.h"
#include "common/table_rows.h"
#include "tvxiScsi/data_access/iscsi_data.h"
#include "tvxiScsi/tvxiScsi.h"
#include "tvxiScsi/tvxiScsiConnectionAttributesTable.h"
#include "tvxiScsi/tvxiScsiInstanceAttributesTable.h"
#include "tvxiScsi/tvxiScsiPortalAttributesTable.h"
#include "tvxiScsi/tvxiScsiSessionAttributesTable.h"

namespace agent = in_process_agent;

std::string enterprise(const std::string& rest)
{
    return "1.3.6.1.4.1." + std::to_string(ZOG_ENTERPRISE_NUMBER) + "." + rest;
}

std::string index_text(const void* row)
{
    const netsnmp_index& index = row_index_of(row);
    return agent::dotted(std::vector<oid>(index.oids, index.oids + index.len));
}

void IscsiTableLoads::SetUpTestSuite()
{
    agent::start();
}

void IscsiTableLoads::SetUp()
{
    FakeClock::install();
    clear_host_status_arrays();
    announce_mib_group(tvxiScsi_group);
    init_iscsi_data();
    reload_all();
    agent::take_notifications();
}

void IscsiTableLoads::TearDown()
{
    shutdown_tvxiScsi();
    FakeClock::uninstall();
}

void IscsiTableLoads::reload_all()
{
    FakeClock::now += kIscsiRefreshInterval;
    netsnmp_arch_iscsiInstance_container_load(instances.container);
    netsnmp_arch_iscsiPortal_container_load(portals.container);
    netsnmp_arch_iscsiSession_container_load(sessions.container);
    load_iscsi_connections(connections.container, sessions.container);
}

std::vector<std::string> IscsiTableLoads::indexes(const TestContainer& table)
{
    std::vector<std::string> found;
    for (void* row : table.rows())
        found.push_back(index_text(row));
    return found;
}

std::vector<std::pair<std::string, std::vector<Value>>> IscsiTableLoads::traps()
{
    std::vector<std::pair<std::string, std::vector<Value>>> found;
    for (const Notification& n : agent::take_notifications()) {
        if (n.varbinds.size() < 2)
            continue;
        found.emplace_back(n.varbinds[1].octets,
                           std::vector<Value>(n.varbinds.begin() + 2, n.varbinds.end()));
    }
    return found;
}

int IscsiTableLoads::health_slot() const
{
    return tvxHostMibHealthStatusArray[18];
}
