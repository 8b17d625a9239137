// tvxSePciFunctTable (tvxEnterprise.1.2.13.2): every PCI function of the
// start-up snapshot, keyed by bus, device and function; rebuilt whenever
// its cache runs out.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "platform/pci_inventory.h"

struct tvxSePciFunctEntry {
    RowIndex<3> row;
    int64_t bus;
    int64_t device;
    int64_t function;
    uint8_t classCode[3];
    char className[81];
    int64_t deviceId;
    int64_t vendorId;
    int64_t revision;
    int64_t irq;
    int64_t capabilityList;
};

extern const TableDefinition tvxSePciFunctTable_definition;

void initialize_table_tvxSePciFunctTable();
Netsnmp_Node_Handler tvxSePciFunctTable_handler;
NetsnmpCacheLoad tvxSePciFunctTable_cache_load;
NetsnmpCacheFree tvxSePciFunctTable_cache_free;

tvxSePciFunctEntry* tvxSePciFunctTable_createEntry(netsnmp_container* container, oid bus,
                                                   oid device, oid function);
void fill_pci_function_entry(tvxSePciFunctEntry* entry, const PciDeviceInfo& record);

// One row per record of the snapshot; always 0.
int pcifunc_load(netsnmp_container* container);
