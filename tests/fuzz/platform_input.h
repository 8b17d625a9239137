// Platform data for the fuzz targets of what is built on it: PCI inventory
// records from "localcli hardware pci list" text (through the agent's own
// listing parser), and an SMBIOS structure table behind a valid entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/pci_inventory.h"
#include "platform/pci_listing.h"
#include "platform/smbios.h"

namespace fuzz {

// The records the inventory would hold for the listing (bridges and class 0
// left out), in listing order: every text field terminated, as the listing
// parser leaves it; the numbers as the text gave them.
inline std::vector<PciDeviceInfo> pci_records_from(std::string_view listing)
{
    constexpr size_t kLineMax = 1024;
    std::vector<PciDeviceInfo> records;
    pci_listing_parse(
        [&](std::string_view* line) {
            if (listing.empty())
                return false;
            size_t length = listing.find('\n');
            length = length == std::string_view::npos ? listing.size() : length + 1;
            length = length < kLineMax - 1 ? length : kLineMax - 1;
            *line = listing.substr(0, length);
            listing.remove_prefix(length);
            return true;
        },
        [&](const PciListingDevice& device) {
            if (pci_listing_is_recorded(device)) {
                PciDeviceInfo record;
                pci_record_from_listing(device, &record);
                records.push_back(record);
            }
            return records.size() < 512;
        });
    return records;
}

// `table` as the device holds it: a 2.x entry point ("_SM_" and "_DMI_")
// whose table is `table`.
inline std::vector<uint8_t> smbios_behind_entry_point(const uint8_t* table, size_t size)
{
    std::vector<uint8_t> data = {'_', 'S', 'M', '_', 0, 0x1F, 2, 8, 0, 1, 0, 0, 0, 0, 0, 0,
                                 '_', 'D', 'M', 'I', '_', 0, static_cast<uint8_t>(size),
                                 static_cast<uint8_t>(size >> 8), 0, 0, 0, 0, 0, 0, 0x28};
    data.insert(data.end(), table, table + size);
    return data;
}

// Splits the input at a 2-byte little-endian length: the first part, then
// the rest.
inline void split_at_length(const uint8_t* data, size_t size, std::string_view* first,
                            const uint8_t** rest, size_t* rest_size)
{
    size_t length = size >= 2 ? static_cast<size_t>(data[0] | data[1] << 8) : 0;
    const size_t offset = size >= 2 ? 2 : size;
    if (length > size - offset)
        length = size - offset;
    *first = std::string_view(reinterpret_cast<const char*>(data + offset), length);
    *rest = data + offset + length;
    *rest_size = size - offset - length;
}

}  // namespace fuzz
