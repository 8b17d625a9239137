// tvxiScsiInstanceAttributesTable (tvxEnterprise.169.2.2.1): one row per
// iSCSI adapter counted at start-up, indexed by its hbaIndex. Rows are
// rewritten by every load and never removed.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "tvxiScsi/data_access/iscsi_records.h"

inline constexpr unsigned kIscsiInstDescrColumn = 2;

struct tvxiScsiInstanceAttributesEntry {
    RowIndex<1> row;
    int64_t hbaIndex;
    char description[kIscsiTextSize];
    char vendor[kIscsiTextSize];
};

extern const TableDefinition tvxiScsiInstanceAttributesTable_definition;

void initialize_table_tvxiScsiInstanceAttributesTable();
Netsnmp_Node_Handler tvxiScsiInstanceAttributesTable_handler;
NetsnmpCacheLoad tvxiScsiInstanceAttributesTable_cache_load;
NetsnmpCacheFree tvxiScsiInstanceAttributesTable_cache_free;

tvxiScsiInstanceAttributesEntry* tvxiScsiInstanceAttributesTable_createEntry(
    netsnmp_container* container, oid hbaIndex);

void fill_iscsi_instance_entry(tvxiScsiInstanceAttributesEntry* entry, const IscsiHbaRecord& hba);

// One row per adapter row of the store that has been filled.
int netsnmp_arch_iscsiInstance_container_load(netsnmp_container* container);
