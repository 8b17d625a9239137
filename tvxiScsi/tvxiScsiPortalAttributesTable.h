// tvxiScsiPortalAttributesTable (tvxEnterprise.169.2.3.1): one row per
// target portal line, indexed by its adapter's hbaIndex and its position
// in the portal list. Rows are rewritten by every load and never removed.
// Registered read-write: a SET is accepted and changes nothing.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "tvxiScsi/data_access/iscsi_records.h"

struct tvxiScsiPortalAttributesEntry {
    RowIndex<2> row;
    int64_t hbaIndex;
    int64_t portalIndex;
    int64_t addressType;
    char address[kIscsiTextSize];
};

extern const TableDefinition tvxiScsiPortalAttributesTable_definition;

void initialize_table_tvxiScsiPortalAttributesTable();
Netsnmp_Node_Handler tvxiScsiPortalAttributesTable_handler;
NetsnmpCacheLoad tvxiScsiPortalAttributesTable_cache_load;
NetsnmpCacheFree tvxiScsiPortalAttributesTable_cache_free;

tvxiScsiPortalAttributesEntry* tvxiScsiPortalAttributesTable_createEntry(
    netsnmp_container* container, oid hbaIndex, oid portalIndex);

void fill_iscsi_portal_entry(tvxiScsiPortalAttributesEntry* entry, const IscsiPortalRecord& portal);

// One row per portal of the store.
int netsnmp_arch_iscsiPortal_container_load(netsnmp_container* container);
