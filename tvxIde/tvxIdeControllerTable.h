// tvxIdeControllerTable (tvxEnterprise.14.2.3.1): the embedded SATA
// controller, one row at index 1, built anew at every load.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "platform/pci_inventory.h"

struct tvxIdeControllerEntry {
    RowIndex<1> row;
    int64_t index;
    char model[80];
    int64_t slot;
    char location[32];    // "Slot N"
    char pciAddress[32];  // "0000:bb:dd.f"
    uint8_t bus, device, function;
};

extern const TableDefinition tvxIdeControllerTable_definition;

void initialize_table_tvxIdeControllerTable();
Netsnmp_Node_Handler tvxIdeControllerTable_handler;
NetsnmpCacheLoad tvxIdeControllerTable_cache_load;
NetsnmpCacheFree tvxIdeControllerTable_cache_free;

tvxIdeControllerEntry* tvxIdeControllerTable_createEntry(netsnmp_container* container, oid index);
void fill_idecntlr_entry(tvxIdeControllerEntry* entry, const PciDeviceInfo& controller);

// One row per SATA controller kept (getSataHosts); -1 when there is none.
int netsnmp_arch_idecntlr_container_load(netsnmp_container* container);
