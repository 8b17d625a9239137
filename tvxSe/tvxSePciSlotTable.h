// tvxSePciSlotTable (tvxEnterprise.1.2.13.1): the host's PCI devices and
// its empty PCI and mezzanine slots, keyed by bus, device, function and slot
// number; rebuilt from the start-up snapshot whenever its cache runs out.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "tvxSe/data_access/pci_slots.h"

struct tvxSePciSlotEntry {
    RowIndex<4> row;  // bus, device, function, slot number
    int64_t bus;
    int64_t device;
    int64_t function;  // part of the key only
    int64_t slotNumber;
    uint8_t boardId[8];
    char description[256];
    int64_t width;
    int64_t busType;
    int64_t occupancy;
    int64_t reserved8;
};

extern const TableDefinition tvxSePciSlotTable_definition;

void initialize_table_tvxSePciSlotTable();
Netsnmp_Node_Handler tvxSePciSlotTable_handler;
NetsnmpCacheLoad tvxSePciSlotTable_cache_load;
NetsnmpCacheFree tvxSePciSlotTable_cache_free;

tvxSePciSlotEntry* tvxSePciSlotTable_createEntry(netsnmp_container* container, oid bus,
                                                 oid device, oid function, oid slot);
void fill_pci_slot_entry(tvxSePciSlotEntry* entry, const PciSlotRow& row);

// The rows of the snapshot; always 0.
int pcislot_container_load(netsnmp_container* container);
