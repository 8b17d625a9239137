// The PCI slot and function tables over what the platform readers make of
// the host: inventory records from "localcli hardware pci list" and the
// SMBIOS system slots, turned into slot rows and the function table's
// derived values.
//
// Input: a 2-byte little-endian length, that many bytes of the PCI list,
// then an SMBIOS structure table (read behind a valid entry point).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "host/host_root.h"
#include "tests/fuzz/platform_input.h"
#include "tvxSe/data_access/pci_functions.h"
#include "tvxSe/data_access/pci_slots.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("ZOG_HOST_ROOT", "/nonexistent/zog-fuzz-host", 1);  // no ID files to name devices by
    host_root_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view listing;
    const uint8_t* table = nullptr;
    size_t table_size = 0;
    fuzz::split_at_length(data, size, &listing, &table, &table_size);
    const std::vector<PciDeviceInfo> records = fuzz::pci_records_from(listing);

    SYSTEM_SLOT* slots = nullptr;
    int slot_count = 0;
    const std::vector<uint8_t> smbios = fuzz::smbios_behind_entry_point(table, table_size);
    if (smbios_init_from_data(smbios.data(), smbios.size(), 1) == 0)
        getSmBiosRecordsByType(SYSTEM_SLOT::kType, &slots, &slot_count);
    const std::span<const SYSTEM_SLOT> slot_span(slots, slots ? static_cast<size_t>(slot_count) : 0);

    for (const PciSlotRow& row : pci_slot_rows(records, slot_span)) {
        if (strnlen(row.description, sizeof(row.description)) == sizeof(row.description) ||
            (row.occupancy != kSlotOccupied && row.occupancy != kSlotEmpty) ||
            (row.busType != kSlotBusTypePci && row.busType != kSlotBusTypePciExpress))
            __builtin_trap();
    }
    for (const PciDeviceInfo& record : records) {
        uint8_t octets[3];
        pci_class_code_octets(record, octets);
        const int64_t capabilities = capability_list_state(record);
        if (pci_class_name(record.class_code, record.subclass_code) == nullptr ||
            (capabilities != kCapabilityListPresent && capabilities != kCapabilityListAbsent) ||
            (is_maker_software_raid(record) && maker_software_raid_name(record) == nullptr))
            __builtin_trap();
        shown_device_id(record);
        shown_vendor_id(record);
        slot_width_code(slot_span, record.slot);
    }
    free(slots);
    smbios_deinit();
    return 0;
}
