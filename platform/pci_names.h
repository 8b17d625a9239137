// Vendor and product names of PCI functions.
//
// Names come from ID files in the common pci.ids format: the agent's own file
// (for the management processor's function), the host's OEM, default and
// driver ID directories, and VMware's pci.ids. Two built-in model tables of
// the maker name its network adapters and storage controllers on top.
#pragma once

#include <cstddef>
#include <cstdint>

struct PciDeviceInfo;

inline constexpr size_t kPciNameSize = 128;

// The maker's two PCI vendor IDs, and the subsystem device of the
// management processor's own function.
inline constexpr uint32_t kMakerVendorId = 0x1E9B;
inline constexpr uint32_t kMakerEnterpriseVendorId = 0x1F2E;
inline constexpr uint32_t kManagementProcessorSubsystemId = 0x7A02;

inline constexpr char kAgentPciIdsPath[] = "/opt/zoghelpr/data/pci.ids";

// Sets the agent's own ID file (a host path); the inventory sets it at start-up.
void pci_names_set_agent_ids_path(const char* path);

// 0 when a product name was found, else -1. `subvendor` and `subdevice` are
// -1 to look the device up without its subsystem. `vendor_name` (128 bytes)
// receives the vendor name whenever a file names the vendor, else "";
// `product_name` (128 bytes) is written only on success.
int pci_names_lookup(int vendor, int device, int subvendor, int subdevice, char* vendor_name,
                     char* product_name);

// Fills the record's vendor and product names by the naming rules: which
// lookups use the subsystem, then the model tables for the maker's adapters.
void pci_device_names(PciDeviceInfo* record);

// A network adapter of the maker.
struct NicModelEntry {
    uint16_t vendor_id;
    uint16_t device_id;
    uint16_t subsystem_vendor_id;
    uint16_t subsystem_id;
    const char* brand;               // two or three letters
    const char* part_number;         // ten characters
    const char* spare_part_number;   // ten characters
    const char* controller;          // the network controller chip
    const char* ports;               // port count and speed, "2x25GbE"
    const char* form_factor;         // "PCIe", "OCP3", "Mezz"
    uint32_t model_number;
    const char* model_name;
};

// A Fibre Channel host adapter or RAID controller of the maker.
struct StorageModelEntry {
    uint64_t key;  // subsystem vendor ID + subsystem device ID * 65536
    uint64_t number;
    const char* chip_family;   // up to 31 characters
    uint8_t model_number;      // the FC controller table's model enumeration
    const char* model_name;    // up to 135 characters
};

inline constexpr size_t kStorageModelNameSize = 136;
inline constexpr uint8_t kGenericStorageModelNumber = 18;
inline constexpr char kGenericStorageModelName[] = "Generic FCHBA Model";

// The network table row whose four IDs all match (the first in table
// order), or nullptr.
const NicModelEntry* nic_model_lookup(uint32_t vendor, uint32_t device, uint32_t subvendor,
                                      uint32_t subdevice);

// The model number of the storage table row with that key. `name` (at least
// kStorageModelNameSize bytes) receives its model name and `is_converged` 1
// when that name says "Converged" or "Flex", else 0. No row: `name` receives
// "Generic FCHBA Model", `is_converged` is left alone, and 18 is returned.
// Either output may be nullptr.
int storage_model_lookup(uint64_t key, char* name, int* is_converged);

// The built-in tables, kept as data in pci_model_tables.cpp.
extern const NicModelEntry kNicModelTable[];
extern const size_t kNicModelTableSize;
extern const StorageModelEntry kStorageModelTable[];
extern const size_t kStorageModelTableSize;
