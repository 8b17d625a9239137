// tvxiScsiSessionAttributesTable (tvxEnterprise.169.2.11.1): one row per
// current iSCSI session, indexed by its adapter's hbaIndex, the node (1)
// and the session's position in the session list when its row was made.
// A row is kept while its session (adapter, target and ISID) is listed.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>
#include <string_view>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "tvxiScsi/data_access/iscsi_data.h"
#include "tvxiScsi/data_access/iscsi_records.h"

struct tvxiScsiSessionAttributesEntry {
    RowIndex<3> row;
    int64_t hbaIndex;
    int64_t nodeIndex;
    int64_t sessionIndex;
    char hbaName[kIscsiTextSize];
    char targetName[kIscsiTextSize];
    char isid[kIscsiTextSize];
    int64_t tsih;
    int64_t initialR2T;
    int64_t immediateData;
    int64_t maxOutstandingR2T;
    int64_t maxBurstLength;
    int64_t dataSequenceInOrder;
    int64_t dataPduInOrder;
    int64_t errorRecoveryLevel;
};

extern const TableDefinition tvxiScsiSessionAttributesTable_definition;

void initialize_table_tvxiScsiSessionAttributesTable();
Netsnmp_Node_Handler tvxiScsiSessionAttributesTable_handler;
NetsnmpCacheLoad tvxiScsiSessionAttributesTable_cache_load;
NetsnmpCacheFree tvxiScsiSessionAttributesTable_cache_free;

tvxiScsiSessionAttributesEntry* tvxiScsiSessionAttributesTable_createEntry(
    netsnmp_container* container, oid hbaIndex, oid nodeIndex, oid sessionIndex);

void fill_iscsi_session_entry(tvxiScsiSessionAttributesEntry* entry,
                              const IscsiSessionRecord& session);

// The rows follow the session list, to none when the host lists none; a
// list that could not be read leaves them as they are. The caller holds the
// store's lock.
void follow_iscsi_sessions(netsnmp_container* container, const IscsiTables& tables);

// The table's load: follows the list with the store locked.
int netsnmp_arch_iscsiSession_container_load(netsnmp_container* container);

// The container the table is registered with; nullptr before that.
netsnmp_container* iscsi_session_rows();

// The session index (the last index part) of the row of the session with
// this adapter, target and ISID; 0 when the table has none. The names are
// the store's whole texts, compared as the rows keep them.
oid iscsi_session_row_index(netsnmp_container* container, std::string_view adapter,
                            std::string_view target, std::string_view isid);
