// The Serial Management Protocol frames the expander walk sends through
// SMP pass-through (REPORT GENERAL, REPORT MANUFACTURER INFORMATION,
// DISCOVER) and the decoders of their responses. Nothing here does I/O; a
// decoder reads only the bytes the expander sent and treats a response
// that is too short for a field, or that is not the accepted answer to its
// own request, as one that did not answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tvxScsi/data_access/sas_records.h"

inline constexpr uint8_t kSmpRequestFrame = 0x40;
inline constexpr uint8_t kSmpResponseFrame = 0x41;
inline constexpr uint8_t kSmpReportGeneral = 0x00;
inline constexpr uint8_t kSmpReportManufacturerInfo = 0x01;
inline constexpr uint8_t kSmpDiscover = 0x10;

inline constexpr uint8_t kSmpReportGeneralRequest[4] = {kSmpRequestFrame, kSmpReportGeneral, 0, 0};
inline constexpr uint8_t kSmpReportManufacturerRequest[4] = {kSmpRequestFrame,
                                                             kSmpReportManufacturerInfo, 0, 0};
inline constexpr size_t kSmpDiscoverRequestLength = 12;
// DISCOVER of one phy of the expander.
void smp_discover_request(uint8_t phy, uint8_t (&request)[kSmpDiscoverRequestLength]);

// The number of phys of REPORT GENERAL.
bool decode_report_general(std::span<const uint8_t> response, uint8_t* phy_count);

struct SmpManufacturerInfo {
    char vendor[9];
    char product[17];
    char revision[5];
};
// Trailing blanks removed; false also when the vendor identification is empty.
bool decode_manufacturer_info(std::span<const uint8_t> response, SmpManufacturerInfo* info);

// What one expander phy is attached to.
struct SmpDiscoverReply {
    uint8_t device_type;  // bits 6:4 as they stand: kCsmiEndDevice, kCsmiEdgeExpander, ...
    uint8_t link_rate;  // negotiated, bits 3:0
    uint8_t target_protocols;  // the CSMI protocol bits
    SasAddress attached_address;
    bool virtual_phy;  // the expander's own enclosure services target
};
bool decode_discover(std::span<const uint8_t> response, SmpDiscoverReply* reply);
