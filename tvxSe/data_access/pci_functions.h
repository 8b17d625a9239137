// The values of the PCI function table that are derived from a PCI
// inventory record rather than copied from it.
#pragma once

#include <cstdint>

#include "platform/pci_inventory.h"

inline constexpr int64_t kCapabilityListPresent = 2;
inline constexpr int64_t kCapabilityListAbsent = 3;

// A name for the record's class and sub-class ("SAS Controller"); "Other"
// for a class without a name.
const char* pci_class_name(uint32_t class_code, uint32_t subclass_code);

// The three class-code octets: programming interface, sub-class, class.
void pci_class_code_octets(const PciDeviceInfo& record, uint8_t (&octets)[3]);

// The IDs the table shows: the subsystem IDs for a network function of the
// maker's own adapters (which tell its models apart), else the function's.
uint32_t shown_device_id(const PciDeviceInfo& record);
uint32_t shown_vendor_id(const PciDeviceInfo& record);

// Whether the status register announces a capability list.
int64_t capability_list_state(const PciDeviceInfo& record);
