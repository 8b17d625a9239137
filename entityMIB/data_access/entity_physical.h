// The server as one physical entity: its SMBIOS system and BIOS records,
// read once at start-up, and the texts the physical table serves.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <cstdint>

#include "platform/smbios.h"

struct EntityPhysicalData {
    bool have_system;
    SYSTEM_INFORMATION system;  // the first record of its type
    bool have_bios;
    BIOS_INFORMATION bios;  // the first record of its type
};

extern EntityPhysicalData g_entity_physical;

// The texts of the one row, derived from the records.
struct EntityPhysicalTexts {
    char descr[256];        // manufacturer, one blank, product name
    char serialNum[32];
    char mfgName[256];
    char modelName[256];
    char firmwareRev[256];  // the BIOS version
    uint8_t mfgDate[4];     // year high, year low, month, day
    size_t mfgDate_len;     // the octets up to the first zero one
    char uris[256];         // "urn:uuid:" and the system uuid
};

// Copies the first system and BIOS records (once, at start-up).
void netsnmp_arch_entityPhysical_init();

void derive_entity_physical_texts(const EntityPhysicalData& data, EntityPhysicalTexts* texts);

// The manufacturing date from a BIOS release date "mm/dd/yyyy"; all zero
// when a digit is missing at any of those places.
void entity_mfg_date(const char* release_date, uint8_t octets[4]);

// Fills the container with the one row; 0 or -1.
int entityPhysical_container_load(netsnmp_container* container);
