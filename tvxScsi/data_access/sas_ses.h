// The SCSI Enclosure Services pages a storage box is read through
// (Configuration 01h, Enclosure Status 02h, Additional Element Status 0Ah)
// and their decoders. Nothing here does I/O. Every walk stays inside the
// page's own length, the bytes that came and the record it reads: an
// element list, descriptor or phy descriptor that does not fit whole is
// not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tvxScsi/data_access/sas_records.h"

inline constexpr uint8_t kSesConfigurationPage = 0x01;
inline constexpr uint8_t kSesEnclosureStatusPage = 0x02;
inline constexpr uint8_t kSesAdditionalStatusPage = 0x0A;
// RECEIVE DIAGNOSTIC RESULTS asks for 2048 bytes; the transfer has room
// for a few more, and only the first 2048 are read.
inline constexpr size_t kSesAllocationLength = 2048;
inline constexpr size_t kSesTransferLength = 2054;
void ses_page_cdb(uint8_t page, uint8_t (&cdb)[6]);

inline constexpr uint8_t kSesArrayDeviceSlot = 0x17;

struct SesTypeHeader {
    uint8_t element_type;
    uint8_t possible_elements;
};
// The type descriptor headers of the primary enclosure (page 01h); false
// when the reply is not that page.
bool decode_ses_type_headers(std::span<const uint8_t> page, std::vector<SesTypeHeader>* headers);

// The element status codes (bits 3:0 of byte 0) of the overall and each
// individual Array Device Slot element of page 02h, in element order, at
// most kSlotElementCodesMax; false when the reply is not that page.
bool decode_slot_element_codes(std::span<const uint8_t> page,
                               std::span<const SesTypeHeader> headers,
                               std::vector<uint8_t>* codes);

// One device slot of page 0Ah: its ordinal among the device slot
// descriptors (from 1), its bay, and the first of its phys that is
// attached.
struct SesSlotDevice {
    uint32_t ordinal;
    uint8_t bay;  // the slot number, or the ordinal when the slot gives none
    bool attached;  // a phy with a non-zero attached address
    uint8_t device_type;  // bits 6:4
    uint8_t target_protocols;
    SasAddress sas_address;  // the device's own
};
bool decode_slot_devices(std::span<const uint8_t> page, std::vector<SesSlotDevice>* slots);
