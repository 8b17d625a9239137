// tvxSeUSBPortTable (tvxEnterprise.1.2.15.1): the dual microSD boot device
// as one row, index 1, once it was found at start-up; no row otherwise.
// Each load copies the device record the monitor keeps (60 s cache, the
// row built anew at every load), so a request may see values up to a
// minute older than the monitor's.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "common/table_recipe.h"
#include "common/table_rows.h"
#include "tvxSe/data_access/microsd_device.h"

// The table's columns that traps carry.
enum : unsigned {
    kUsbPortIndexColumn = 1,
    kUsbPortOsNameColumn = 5,
    kUsbPortProductColumn = 8,
    kUsbPortFwVersionColumn = 9,
    kUsbPortSerialNumberColumn = 10,
    kUsbPortPartNumberColumn = 11,
    kUsbPortSdReadErrorsColumn = 13,
    kUsbPortSdWriteErrorsColumn = 14,
    kUsbPortSdReadErrorLimitsColumn = 15,
    kUsbPortSdWriteErrorLimitsColumn = 16,
    kUsbPortFailedSdColumn = 19,
    kUsbPortErrorSdColumn = 20,
};

struct tvxSeUSBPortEntry {
    RowIndex<1> row;
    int64_t index;
    char osName[256];  // the boot LUN's devfs path
    int64_t capacity;
    char vendor[256];
    char product[256];
    char fwVersion[256];
    char serialNumber[256];
    char partNumber[256];
    int64_t sdCount;
    // One octet per card, card 0 first, each value modulo 256.
    uint8_t sdReadErrors[kTrilloCards];
    uint8_t sdWriteErrors[kTrilloCards];
    uint8_t sdReadErrorLimits[kTrilloCards];
    uint8_t sdWriteErrorLimits[kTrilloCards];
    int64_t status;
    int64_t failedSd;
    int64_t errorSd;
    int64_t redundancy;
    uint8_t sdPresent[kTrilloCards];
};

extern const TableDefinition tvxSeUSBPortTable_definition;

void initialize_table_tvxSeUSBPortTable();
Netsnmp_Node_Handler tvxSeUSBPortTable_handler;
NetsnmpCacheLoad tvxSeUSBPortTable_cache_load;
NetsnmpCacheFree tvxSeUSBPortTable_cache_free;

tvxSeUSBPortEntry* tvxSeUSBPortTable_createEntry(netsnmp_container* container, oid index);
void fill_usb_port_entry(tvxSeUSBPortEntry* entry, const TrilloDevice& device);

// The device's row when it was found, none otherwise; 0, or -1 when the
// row cannot be made.
int netsnmp_arch_usbport_container_load(netsnmp_container* container);
