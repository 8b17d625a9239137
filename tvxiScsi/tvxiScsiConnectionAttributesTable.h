// tvxiScsiConnectionAttributesTable (tvxEnterprise.169.2.12.1): one row per
// current iSCSI connection, indexed by its adapter's hbaIndex, the node
// (1), the index of its session's row in tvxiScsiSessionAttributesTable
// and its position in the connection list when its row was made. A row is
// kept while its connection (adapter, target, ISID and CID) is listed under
// the same session row. A connection that is gone sends trap 169002; a new
// one sends 169001 once the table has held connections (the ones found
// first are the baseline). Registered read-write: a SET is accepted and
// changes nothing.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>
#include <vector>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "tvxiScsi/data_access/iscsi_data.h"
#include "tvxiScsi/tvxiScsiTrap.h"

struct tvxiScsiConnectionAttributesEntry {
    RowIndex<4> row;
    int64_t hbaIndex;
    int64_t nodeIndex;
    int64_t sessionIndex;
    int64_t connectionIndex;
    int64_t cid;
    int64_t state;
    int64_t localAddressType;
    char localAddress[kIscsiTextSize];
    int64_t remoteAddressType;
    char remoteAddress[kIscsiTextSize];
    int64_t maxRecvDataSegmentLength;
    int64_t maxTransmitDataSegmentLength;
    int64_t headerDigest;
    int64_t dataDigest;
    int64_t ifMarker;
    int64_t ofMarker;
    // The connection's match key.
    char hbaName[kIscsiTextSize];
    char target[kIscsiTextSize];
    char isid[kIscsiTextSize];
};

extern const TableDefinition tvxiScsiConnectionAttributesTable_definition;

void initialize_table_tvxiScsiConnectionAttributesTable();
Netsnmp_Node_Handler tvxiScsiConnectionAttributesTable_handler;
NetsnmpCacheLoad tvxiScsiConnectionAttributesTable_cache_load;
NetsnmpCacheFree tvxiScsiConnectionAttributesTable_cache_free;

tvxiScsiConnectionAttributesEntry* tvxiScsiConnectionAttributesTable_createEntry(
    netsnmp_container* container, oid hbaIndex, oid nodeIndex, oid sessionIndex,
    oid connectionIndex);

void fill_iscsi_connection_entry(tvxiScsiConnectionAttributesEntry* entry,
                                 const IscsiConnectionRecord& connection);

// The rows follow the connection list, to none when the host lists none;
// returns the traps the changes call for, in order (gone ones first). A
// list that could not be read changes nothing. The session rows
// (`sessions`, the session table's container) follow their list first, and
// each connection's row sits under its session's row: the session index of
// a connection is the index of that row (0 when there is none).
std::vector<IscsiConnectionTrap> follow_iscsi_connections(netsnmp_container* container,
                                                          netsnmp_container* sessions,
                                                          const IscsiTables& tables);

// The table's load over these two containers: follows the lists and sends
// the traps, with the store still locked.
int load_iscsi_connections(netsnmp_container* container, netsnmp_container* sessions);
// The same over the session table's own container.
int netsnmp_arch_iscsiConnection_container_load(netsnmp_container* container);

// Forgets that the table has held connections (the module's release).
void forget_iscsi_connection_baseline();
