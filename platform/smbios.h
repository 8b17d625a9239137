// The server's SMBIOS structure table, read once at start-up.
//
// The raw table stays in memory; structures of one type are decoded on
// demand into the fixed records below. Besides the standard BIOS, system,
// slot and onboard-device structures, three OEM types of the maker are
// decoded (server system ID, device correlation, firmware inventory); from
// them a firmware table maps PCI devices to firmware package versions.
#pragma once

#include <cstddef>
#include <cstdint>

// Every decoded record starts with this header.
struct SmBiosHeader {
    uint8_t type;
    uint8_t length;  // of the structure's formatted area
    uint16_t handle;
};

struct BIOS_INFORMATION {
    static constexpr int kType = 0;
    SmBiosHeader header;
    char vendor[128];
    char version[64];
    char releaseDate[64];
    uint32_t address;  // the starting address segment, 0 when none
    uint16_t romSize;  // KiB
    uint8_t characteristics[8];
    uint8_t extCharacteristics1;
    uint8_t extCharacteristics2;
};

struct SYSTEM_INFORMATION {
    static constexpr int kType = 1;
    SmBiosHeader header;
    char manufacturer[64];
    char productName[128];
    char version[128];
    char serialNumber[128];
    char uuid[255];
    uint8_t wakeupType;
    char sku[128];
    char family[64];
};

struct SYSTEM_SLOT {
    static constexpr int kType = 9;
    SmBiosHeader header;
    char designation[128];
    uint8_t type;
    uint8_t busDataWidth;
    uint8_t currentUsage;
    uint8_t length;
    uint16_t id;
    uint8_t characteristics1;
    uint8_t characteristics2;
    uint16_t segmentGroupNum;  // 0, like the next two, before SMBIOS 2.6
    uint8_t busNum;
    uint8_t devFuncNum;  // device in bits 7..3, function in bits 2..0
};

struct ONBOARD_DEVICES_EXTENDED_INFO {
    static constexpr int kType = 41;
    SmBiosHeader header;
    char referenceDesignation[128];
    uint8_t deviceType;  // without the "enabled" bit
    uint8_t deviceTypeInstance;
    uint16_t segmentNum;
    uint8_t busNum;
    uint8_t devFuncNum;
};

// Maker OEM type: the server system ID.
struct SERVER_SYSTEM_ID {
    static constexpr int kType = 195;
    SmBiosHeader header;
    char serverSystemIdStr[32];
};

// Maker OEM type: ties a device to its slot or onboard record and names it.
struct DEVICE_CORRELATION {
    static constexpr int kType = 203;
    SmBiosHeader header;
    uint16_t deviceHandle;
    uint16_t smbusHandle;
    uint16_t pciVendorId;
    uint16_t pciDeviceId;
    uint16_t pciSubVendorId;
    uint16_t pciSubDeviceId;
    uint8_t pciClassCode;
    uint8_t pciSubClassCode;
    uint16_t parentHandle;
    uint16_t flags;
    uint8_t deviceType;
    uint8_t deviceLocation;
    uint8_t deviceInstance;
    uint8_t deviceSubInstance;
    uint8_t bay;
    uint8_t enclosure;
    char uefiDevicePath[128];
    char uefiDeviceStructuredName[128];
    char uefiDeviceName[128];
    char uefiDeviceLocation[128];
    uint16_t associatedType9Handle;
};

// Maker OEM type: the firmware package version of one device.
struct FIRMWARE_INVENTORY {
    static constexpr int kType = 240;
    SmBiosHeader header;
    uint16_t deviceHandle;  // a DEVICE_CORRELATION handle
    uint32_t fwPackageVersion;
    char fwPackageVersionStr[132];
};

struct FirmwareTableEntry {
    uint8_t pciBus;
    uint8_t pciDevice;
    uint8_t pciFunction;
    char fwPackageVersionStr[128];
    char deviceName[128];
    char deviceUefiPath[128];
};

// The host's SMBIOS device; its data is the entry point and then the table.
inline constexpr char kSmBiosDevicePath[] = "/vmfs/devices/char/mem/smbios";
inline constexpr size_t kSmBiosMaxData = 65536;

// Loads the table (0 at once when already loaded); -1 when the device cannot
// be read or holds no "_SM_" entry point. The firmware table is built unless
// `without_firmware_table` is non-zero.
int smbios_init(int without_firmware_table);
// Loads from data already in memory, as smbios_init does after reading the
// device (at most kSmBiosMaxData bytes are used).
int smbios_init_from_data(const uint8_t* data, size_t size, int without_firmware_table);
void smbios_deinit();

// Decodes every structure of `type` (0, 1, 9, 41, 195, 203 or 240) into a
// newly allocated, zero-filled array of that type's record, in table order.
// The caller frees the array with free(). -1 (and nothing, 0) when the table
// is not loaded or empty, no structure has that type, the type is not one of
// those, or memory runs out.
int getSmBiosRecordsByType(int type, void** records, int* count);

// The same call for a record type named at compile time; -1 when `type`
// is not that record's type.
template <typename Record>
int getSmBiosRecordsByType(int type, Record** records, int* count)
{
    *records = nullptr;
    *count = 0;
    if (type != Record::kType)
        return -1;
    void* raw = nullptr;
    const int rc = getSmBiosRecordsByType(type, &raw, count);
    *records = static_cast<Record*>(raw);
    return rc;
}

// Copies into `buffer` (at least 128 bytes) the firmware package version of
// the first firmware table entry for that PCI bus and device (any function);
// leaves `buffer` untouched when there is none.
void firmware_version_for_device(unsigned bus, unsigned device, char* buffer);

// The firmware table as built by smbios_init (for the diagnostic tool).
const FirmwareTableEntry* smbios_firmware_table(int* count);
