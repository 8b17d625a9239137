// The ESXi NVMe driver's management interface, reached through libvmkmgmt
// (host/esxi/vmkmgmt.h): the global interface "nvmeMgmt" lists the driver's
// adapters, and each adapter's own interface passes NVMe admin commands
// through to its controller.
//
// Only the callbacks and records the agent relies on are declared.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/esxi/vmkmgmt.h"

inline constexpr char kNvmeMgmtGlobalSignature[] = "nvmeMgmt";
inline constexpr char kNvmeMgmtVendor[] = "VMware";

// Global interface: the adapter list (parameters: the count, the entries).
inline constexpr uint64_t kNvmeMgmtListAdapters = 16;
// Adapter interface: its callback 16 (one parameter of 208 bytes after the
// command code) is the driver's and is not used; callback 17 passes an
// admin command through (parameters: the command code, the record).
inline constexpr uint64_t kNvmeMgmtAdapterCallback16 = 16;
inline constexpr uint32_t kNvmeMgmtAdapterCallback16Size = 208;
inline constexpr uint64_t kNvmeMgmtPassthru = 17;
inline constexpr uint32_t kNvmeMgmtAdminCommand = 1;  // the command code of callback 17

inline constexpr size_t kNvmeMaxAdapters = 64;
inline constexpr size_t kNvmeAdapterNameSize = 32;
inline constexpr uint64_t kNvmeAdapterOnline = 1;

struct NvmeAdapterEntry {
    char name[kNvmeAdapterNameSize];       // "vmhbaN"
    char signature[VMK_MGMT_NAME_SIZE];    // the adapter interface's name
    uint64_t status;                       // kNvmeAdapterOnline when online
    uint8_t unused[8];
};
static_assert(sizeof(NvmeAdapterEntry) == 80 && offsetof(NvmeAdapterEntry, status) == 64);

// The list the agent hands the global callback: its count parameter is the
// first 4 bytes, its entries parameter the 64 entries (5120 bytes) after the
// padding. The driver fills at most as many entries as the parameter holds
// and counts every adapter it has.
struct NvmeAdapterList {
    uint32_t count;
    uint32_t padding;
    NvmeAdapterEntry entries[kNvmeMaxAdapters];
};
static_assert(sizeof(NvmeAdapterList::entries) == 5120);

// An NVMe submission queue entry, as the standard lays it out.
struct NvmeSubmissionEntry {
    uint8_t opcode;
    uint8_t flags;
    uint16_t commandId;
    uint32_t namespaceId;
    uint32_t cdw2;
    uint32_t cdw3;
    uint64_t metadataPointer;
    uint64_t dataPointer[2];
    uint32_t cdw10;
    uint32_t cdw11;
    uint32_t cdw12;
    uint32_t cdw13;
    uint32_t cdw14;
    uint32_t cdw15;
};
static_assert(sizeof(NvmeSubmissionEntry) == 64 && offsetof(NvmeSubmissionEntry, cdw10) == 40);

// An NVMe completion queue entry, as the standard lays it out.
struct NvmeCompletionEntry {
    uint32_t dw0;  // command specific
    uint32_t dw1;
    uint16_t sqHead;
    uint16_t sqId;
    uint16_t commandId;
    uint16_t status;  // phase tag in bit 0
};
static_assert(sizeof(NvmeCompletionEntry) == 16);

inline constexpr uint8_t kNvmeNamespaceSelectorIdentify = 0xFF;
inline constexpr uint8_t kNvmeDataFromDevice = 1;

// The record of one pass-through command (callback 17).
struct NvmePassthruRecord {
    NvmeSubmissionEntry submission;
    NvmeCompletionEntry completion;  // returned
    uint8_t namespaceSelector;       // kNvmeNamespaceSelectorIdentify for Identify, else 0
    uint8_t direction;               // kNvmeDataFromDevice
    uint8_t reserved[2];
    uint32_t status;  // returned: the command's status, (type << 8) | code; 0 on success
    uint32_t dataLength;
    uint32_t metadataLength;
    uint64_t timeoutUs;
    uint64_t dataAddress;  // the caller's buffer of dataLength bytes
    uint64_t metadataAddress;
};
static_assert(sizeof(NvmePassthruRecord) == 120);
static_assert(offsetof(NvmePassthruRecord, completion) == 64 &&
              offsetof(NvmePassthruRecord, namespaceSelector) == 80 &&
              offsetof(NvmePassthruRecord, status) == 84 &&
              offsetof(NvmePassthruRecord, dataLength) == 88 &&
              offsetof(NvmePassthruRecord, timeoutUs) == 96 &&
              offsetof(NvmePassthruRecord, dataAddress) == 104 &&
              offsetof(NvmePassthruRecord, metadataAddress) == 112);
