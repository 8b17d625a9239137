// The Common Storage Management Interface (CSMI) SAS requests the agent
// sends to the LSI MPT control devices, as the agent relies on them: every
// buffer starts with the 20-byte request header, is sent whole through one
// flat ioctl, and comes back with the driver's answer in place. Integers
// are little-endian (the buffers are used as they stand on the host, which
// is little-endian). Fields the agent does not read are reserved bytes.
//
// Two more flat requests of the control device and the SCSI generic nodes
// ride beside them: the driver's adapter information (the controller's SCSI
// host number) and SG_GET_SCSI_ID (<scsi/sg.h>'s struct sg_scsi_id).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "CSMI buffers are used in the host's byte order, little-endian");

// ---- request codes -------------------------------------------------------------

inline constexpr uint32_t kCsmiGetControllerConfig = 0xCC770002;
inline constexpr uint32_t kCsmiGetControllerStatus = 0xCC770003;
inline constexpr uint32_t kCsmiGetRaidInfo = 0xCC77000A;
inline constexpr uint32_t kCsmiGetRaidConfig = 0xCC77000B;
inline constexpr uint32_t kCsmiGetPhyInfo = 0xCC770014;
inline constexpr uint32_t kCsmiSmpPassthru = 0xCC770017;
inline constexpr uint32_t kCsmiSspPassthru = 0xCC770018;
inline constexpr uint32_t kCsmiStpPassthru = 0xCC770019;
inline constexpr uint32_t kCsmiGetScsiAddress = 0xCC770021;
inline constexpr uint32_t kCsmiGetConnectorInfo = 0xCC770024;
inline constexpr uint32_t kCsmiGetLocation = 0xCC770025;
inline constexpr uint32_t kCsmiVendorDriveState = 0xCC770026;
inline constexpr uint32_t kCsmiVendorDriveValues = 0xCC770028;

// The control device's adapter-information request (not CSMI): bytes 0-3
// the controller number, bytes 30-31 the SCSI host number in the answer.
inline constexpr unsigned long kMptAdapterInfoRequest = 0x80705A14;
// SG_GET_SCSI_ID of the SCSI generic nodes, through the flat ioctl.
inline constexpr unsigned long kSgGetScsiId = 0x2276;

inline constexpr uint32_t kCsmiTimeoutSeconds = 60;
// The one header return code the agent names: the vendor's "no values".
inline constexpr uint32_t kCsmiVendorNoValues = 2015;

// ---- the header ------------------------------------------------------------------

struct CsmiIoctlHeader {
    uint32_t controller_number;
    uint32_t length;       // bytes after the header
    uint32_t return_code;  // written by the driver; 0 is success
    uint32_t timeout;      // seconds
    uint16_t direction;
    uint8_t padding[2];
};
static_assert(sizeof(CsmiIoctlHeader) == 20);

// ---- controller ------------------------------------------------------------------

inline constexpr uint8_t kCsmiBusTypePci = 3;

struct CsmiControllerConfigBuffer {
    CsmiIoctlHeader header;
    uint8_t reserved_20[12];
    uint32_t board_id;  // subsystem device ID << 16 | subsystem vendor ID
    uint8_t reserved_36[3];
    uint8_t io_bus_type;
    uint8_t pci_bus;
    uint8_t pci_device;
    uint8_t pci_function;
    uint8_t reserved_43[29];
    char serial_number[81];
    uint8_t reserved_153;
    uint16_t firmware_version[4];  // major, minor, build, release
    uint16_t bios_version[4];
    uint8_t reserved_170[30];
};
static_assert(offsetof(CsmiControllerConfigBuffer, board_id) == 32);
static_assert(offsetof(CsmiControllerConfigBuffer, io_bus_type) == 39);
static_assert(offsetof(CsmiControllerConfigBuffer, pci_bus) == 40);
static_assert(offsetof(CsmiControllerConfigBuffer, serial_number) == 72);
static_assert(offsetof(CsmiControllerConfigBuffer, firmware_version) == 154);
static_assert(offsetof(CsmiControllerConfigBuffer, bios_version) == 162);
static_assert(sizeof(CsmiControllerConfigBuffer) == 200);

// GET_CNTLR_STATUS status words beyond good (1) and failed (2).
inline constexpr uint32_t kCsmiControllerOffline = 3;
inline constexpr uint32_t kCsmiControllerPoweredOff = 4;

struct CsmiControllerStatusBuffer {
    CsmiIoctlHeader header;
    uint32_t status;  // 1 good, 2 failed, 3 offline, 4 powered off
    uint8_t reserved_24[32];
};
static_assert(offsetof(CsmiControllerStatusBuffer, status) == 20);
static_assert(sizeof(CsmiControllerStatusBuffer) == 56);

// ---- RAID sets ---------------------------------------------------------------------

struct CsmiRaidInfoBuffer {
    CsmiIoctlHeader header;
    uint32_t raid_set_count;
    uint32_t max_drives_per_set;
    uint8_t reserved_28[92];
};
static_assert(offsetof(CsmiRaidInfoBuffer, max_drives_per_set) == 24);
static_assert(sizeof(CsmiRaidInfoBuffer) == 120);

// A RAID set entry's drive status.
enum CsmiRaidDriveStatus : uint8_t {
    kCsmiRaidDriveOk = 0,
    kCsmiRaidDriveRebuilding = 1,
    kCsmiRaidDriveFailed = 2,
    kCsmiRaidDriveDegraded = 3,
    kCsmiRaidDriveOffline = 4,
    kCsmiRaidDriveQueuedForRebuild = 5,
};

struct CsmiRaidDrive {
    char model[40];
    char firmware[8];
    char serial_number[40];
    uint8_t sas_address[8];
    uint8_t sas_lun[8];
    uint8_t status;  // kCsmiRaidDrive...
    uint8_t usage;   // 1 member, 2 spare
    uint8_t reserved_106[30];
};
static_assert(offsetof(CsmiRaidDrive, sas_address) == 88);
static_assert(offsetof(CsmiRaidDrive, status) == 104);
static_assert(sizeof(CsmiRaidDrive) == 136);

// The count byte's own range: a set never lists more drives than this.
inline constexpr size_t kCsmiRaidDrivesMax = 255;

struct CsmiRaidConfigBuffer {
    CsmiIoctlHeader header;
    uint32_t raid_set_index;
    uint8_t reserved_24[11];
    uint8_t drive_count;
    uint8_t reserved_36[20];
    CsmiRaidDrive drives[kCsmiRaidDrivesMax];
};
static_assert(offsetof(CsmiRaidConfigBuffer, raid_set_index) == 20);
static_assert(offsetof(CsmiRaidConfigBuffer, drive_count) == 35);
static_assert(offsetof(CsmiRaidConfigBuffer, drives) == 56);

// The request size for a set of `drives` drives (at most kCsmiRaidDrivesMax).
constexpr size_t csmi_raid_config_size(size_t drives)
{
    return offsetof(CsmiRaidConfigBuffer, drives) + sizeof(CsmiRaidDrive) * drives;
}

// ---- phys --------------------------------------------------------------------------

// CSMI device types and target protocol bits.
inline constexpr uint8_t kCsmiEndDevice = 0x10;
inline constexpr uint8_t kCsmiEdgeExpander = 0x20;
inline constexpr uint8_t kCsmiFanoutExpander = 0x30;
inline constexpr uint8_t kCsmiProtocolSata = 0x01;
inline constexpr uint8_t kCsmiProtocolSmp = 0x02;
inline constexpr uint8_t kCsmiProtocolStp = 0x04;
inline constexpr uint8_t kCsmiProtocolSsp = 0x08;

struct CsmiIdentify {
    uint8_t device_type;
    uint8_t reserved_1;
    uint8_t initiator_protocols;
    uint8_t target_protocols;
    uint8_t reserved_4[8];
    uint8_t sas_address[8];
    uint8_t phy_identifier;
    uint8_t reserved_21[7];
};
static_assert(offsetof(CsmiIdentify, sas_address) == 12);
static_assert(offsetof(CsmiIdentify, phy_identifier) == 20);
static_assert(sizeof(CsmiIdentify) == 28);

struct CsmiPhyEntry {
    CsmiIdentify identify;
    uint8_t port_identifier;
    uint8_t negotiated_link_rate;
    uint8_t reserved_30[6];
    CsmiIdentify attached;
};
static_assert(offsetof(CsmiPhyEntry, port_identifier) == 28);
static_assert(offsetof(CsmiPhyEntry, attached) == 36);
static_assert(offsetof(CsmiPhyEntry, attached) + offsetof(CsmiIdentify, target_protocols) == 39);
static_assert(offsetof(CsmiPhyEntry, attached) + offsetof(CsmiIdentify, sas_address) == 48);
static_assert(sizeof(CsmiPhyEntry) == 64);

inline constexpr size_t kCsmiPhyEntries = 32;

struct CsmiPhyInfoBuffer {
    CsmiIoctlHeader header;
    uint8_t phy_count;
    uint8_t reserved_21[3];
    CsmiPhyEntry phys[kCsmiPhyEntries];
};
static_assert(offsetof(CsmiPhyInfoBuffer, phys) == 24);
static_assert(sizeof(CsmiPhyInfoBuffer) == 2072);

// ---- pass-through --------------------------------------------------------------------

// Where a pass-through request goes.
struct CsmiPassthruTarget {
    uint8_t phy_identifier;
    uint8_t port_identifier;  // 0xFF: any port
    uint8_t connection_rate;
    uint8_t reserved_3;
    uint8_t destination[8];  // SAS address
};
static_assert(sizeof(CsmiPassthruTarget) == 12);

inline constexpr uint8_t kCsmiAnyPort = 0xFF;
inline constexpr uint32_t kCsmiSspRead = 0x01;
inline constexpr uint32_t kCsmiStpReadPio = 0x11;

// SSP: the largest data transfer the agent asks for (the SES pages of
// storage enclosures are the longest, 2054 bytes).
inline constexpr size_t kCsmiSspDataMax = 4096;

struct CsmiSspPassthruBuffer {
    CsmiIoctlHeader header;
    CsmiPassthruTarget target;
    uint8_t lun[8];
    uint8_t cdb_length;
    uint8_t reserved_41[3];
    uint8_t cdb[16];
    uint32_t flags;
    uint8_t additional_cdb[24];
    uint32_t data_length;
    // the answer
    uint8_t connection_status;
    uint8_t reserved_93[4];
    uint8_t scsi_status;
    uint8_t response_length[2];
    uint8_t response[256];
    uint32_t data_bytes;  // bytes the device transferred
    uint8_t data[kCsmiSspDataMax + 4];
};
static_assert(offsetof(CsmiSspPassthruBuffer, cdb_length) == 40);
static_assert(offsetof(CsmiSspPassthruBuffer, cdb) == 44);
static_assert(offsetof(CsmiSspPassthruBuffer, flags) == 60);
static_assert(offsetof(CsmiSspPassthruBuffer, data_length) == 88);
static_assert(offsetof(CsmiSspPassthruBuffer, connection_status) == 92);
static_assert(offsetof(CsmiSspPassthruBuffer, scsi_status) == 97);
static_assert(offsetof(CsmiSspPassthruBuffer, data_bytes) == 356);
static_assert(offsetof(CsmiSspPassthruBuffer, data) == 360);

// The request size for `data_length` bytes of data.
constexpr size_t csmi_ssp_size(size_t data_length)
{
    return offsetof(CsmiSspPassthruBuffer, data) + 4 + data_length;
}

// STP: the longest ATA transfer the agent asks for (one 512-byte block).
inline constexpr size_t kCsmiStpDataMax = 512;

struct CsmiStpPassthruBuffer {
    CsmiIoctlHeader header;
    CsmiPassthruTarget target;
    uint8_t reserved_32[4];
    uint8_t command_fis[20];  // host-to-device register FIS
    uint32_t flags;
    uint32_t data_length;
    // the answer
    uint8_t connection_status;
    uint8_t reserved_65[3];
    uint8_t status_fis[20];  // device-to-host register FIS: byte 2 status, byte 3 error
    uint32_t scr[16];
    uint32_t data_bytes;
    uint8_t data[kCsmiStpDataMax + 4];
};
static_assert(offsetof(CsmiStpPassthruBuffer, command_fis) == 36);
static_assert(offsetof(CsmiStpPassthruBuffer, flags) == 56);
static_assert(offsetof(CsmiStpPassthruBuffer, data_length) == 60);
static_assert(offsetof(CsmiStpPassthruBuffer, connection_status) == 64);
static_assert(offsetof(CsmiStpPassthruBuffer, status_fis) == 68);
static_assert(offsetof(CsmiStpPassthruBuffer, data_bytes) == 152);
static_assert(offsetof(CsmiStpPassthruBuffer, data) == 156);

constexpr size_t csmi_stp_size(size_t data_length)
{
    return offsetof(CsmiStpPassthruBuffer, data) + 4 + data_length;
}

inline constexpr uint8_t kFisRegisterHostToDevice = 0x27;
inline constexpr uint8_t kFisCommandBit = 0x80;
inline constexpr uint8_t kAtaStatusError = 0x01;

inline constexpr size_t kCsmiSmpFrameMax = 1020;

struct CsmiSmpPassthruBuffer {
    CsmiIoctlHeader header;
    CsmiPassthruTarget target;
    uint32_t request_length;  // without the CRC
    uint8_t request[kCsmiSmpFrameMax];
    // the answer
    uint8_t connection_status;
    uint8_t reserved_1057[3];
    uint32_t response_length;
    uint8_t response[kCsmiSmpFrameMax];  // byte 2: the function result
};
static_assert(offsetof(CsmiSmpPassthruBuffer, request_length) == 32);
static_assert(offsetof(CsmiSmpPassthruBuffer, request) == 36);
static_assert(offsetof(CsmiSmpPassthruBuffer, connection_status) == 1056);
static_assert(offsetof(CsmiSmpPassthruBuffer, response_length) == 1060);
static_assert(offsetof(CsmiSmpPassthruBuffer, response) == 1064);
static_assert(sizeof(CsmiSmpPassthruBuffer) == 2084);

// ---- addresses and locations ----------------------------------------------------

struct CsmiScsiAddressBuffer {
    CsmiIoctlHeader header;
    uint8_t sas_address[8];
    uint8_t sas_lun[8];
    uint8_t host_index;
    uint8_t path_id;
    uint8_t target_id;
    uint8_t lun;
};
static_assert(offsetof(CsmiScsiAddressBuffer, host_index) == 36);
static_assert(sizeof(CsmiScsiAddressBuffer) == 40);

inline constexpr uint32_t kCsmiLocationSasAddressValid = 0x01;
inline constexpr uint32_t kCsmiLocationBayValid = 0x20;

struct CsmiLocationRecord {
    uint32_t flags;
    uint8_t sas_address[8];
    uint8_t reserved_12[80];
    uint8_t bay;           // with kCsmiLocationBayValid
    uint8_t reserved_93[2];
    uint8_t location_key;  // the drive's key in the vendor requests
};
static_assert(sizeof(CsmiLocationRecord) == 96);

inline constexpr size_t kCsmiLocationRecordsMax = 255;

struct CsmiLocationBuffer {
    CsmiIoctlHeader header;
    uint8_t host_index;
    uint8_t path_id;
    uint8_t target_id;
    uint8_t lun;
    uint8_t identify;
    uint8_t record_count;
    uint8_t record_length;  // asked: 96
    uint8_t reserved_27;
    CsmiLocationRecord records[kCsmiLocationRecordsMax];
};
static_assert(offsetof(CsmiLocationBuffer, record_count) == 25);
static_assert(offsetof(CsmiLocationBuffer, records) == 28);
static_assert(offsetof(CsmiLocationBuffer, records) + offsetof(CsmiLocationRecord, bay) == 120);
static_assert(offsetof(CsmiLocationBuffer, records) + offsetof(CsmiLocationRecord, location_key) ==
              123);
static_assert(sizeof(CsmiLocationBuffer) == 24508);

struct CsmiConnectorEntry {
    uint32_t pinout;
    char name[16];
    uint8_t reserved_20[16];
};
static_assert(sizeof(CsmiConnectorEntry) == 36);

struct CsmiConnectorInfoBuffer {
    CsmiIoctlHeader header;
    CsmiConnectorEntry connectors[kCsmiPhyEntries];
};
static_assert(offsetof(CsmiConnectorInfoBuffer, connectors) + offsetof(CsmiConnectorEntry, name) ==
              24);
static_assert(sizeof(CsmiConnectorInfoBuffer) == 1172);

// ---- the vendor's drive requests ------------------------------------------------

struct CsmiVendorDriveStateBuffer {
    CsmiIoctlHeader header;
    uint8_t location_key;
    uint8_t state_valid;
    uint8_t state;  // 0, 1 (values follow) or 255 (faulty bay)
    uint8_t reserved_23[33];
};
static_assert(offsetof(CsmiVendorDriveStateBuffer, state) == 22);
static_assert(sizeof(CsmiVendorDriveStateBuffer) == 56);

inline constexpr uint8_t kVendorValuesSelector = 13;

struct CsmiVendorDriveValuesBuffer {
    CsmiIoctlHeader header;
    uint8_t location_key;
    uint8_t reserved_21;
    uint8_t reserved_22[2];  // sent as 0
    uint8_t reserved_24[2];
    uint8_t value1;
    uint8_t reserved_27[9];
    uint8_t value2;
    uint8_t reserved_37[499];
    uint8_t selector;  // sent as kVendorValuesSelector
    uint8_t reserved_537[3];
};
static_assert(offsetof(CsmiVendorDriveValuesBuffer, value1) == 26);
static_assert(offsetof(CsmiVendorDriveValuesBuffer, value2) == 36);
static_assert(offsetof(CsmiVendorDriveValuesBuffer, selector) == 536);
static_assert(sizeof(CsmiVendorDriveValuesBuffer) == 540);

// ---- the control device's adapter information ---------------------------------

struct MptAdapterInfoBuffer {
    uint32_t controller_number;
    uint8_t reserved_4[26];
    uint16_t host_number;
    uint8_t reserved_32[80];
};
static_assert(offsetof(MptAdapterInfoBuffer, host_number) == 30);
static_assert(sizeof(MptAdapterInfoBuffer) == 112);
