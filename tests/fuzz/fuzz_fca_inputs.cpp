// What the FC group takes from outside: lines of the HBA API library list,
// lines of ESXi's storage adapter listing applied to a small adapter table,
// the attribute records a vendor library fills (fixed text fields that
// need not be terminated), and the records the HBA child hands back.
//
// The input is read as text, line by line, by both line rules, its bytes,
// repeated to the records' sizes, as the records, and as it stands as the
// child's records after the record of this build (the seed
// default-inventory-records is the child's output on the virtual host,
// ZOG_HOST_ROOT=<root> zoghelper --helper fc-inventory, without that first
// record).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tvxFca/data_access/fc_inventory.h"
#include "tvxFca/data_access/hba_api.h"
#include "tvxFca/data_access/tvxfca.h"

namespace {

template <class Record>
Record record_from(const uint8_t* input, size_t size)
{
    Record record;
    auto* bytes = reinterpret_cast<unsigned char*>(&record);
    for (size_t i = 0; i < sizeof(record); ++i)
        bytes[i] = size ? input[i % size] : 0;
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(input), size);
    FcHbaEntry entries[3]{};
    strcpy(entries[0].adapter.driverName, "qlnativefc");
    strcpy(entries[0].port.portWwnText, "21000024ff8a1b2c");
    strcpy(entries[1].port.portWwnText, "21000024ff8a1b2d");  // no driver name: any driver
    entries[1].port.portState = 9;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end == std::string_view::npos ? end : end + 1);
        text.remove_prefix(line.size());
        HbaListEntry listed;
        if (read_hba_list_line(line, &listed) == HbaListLine::library &&
            (listed.name.size() > 63 || listed.path.size() > 255 || listed.name.empty()))
            __builtin_trap();
        apply_os_fc_link_line(line, entries, 3);
    }

    FcHbaEntry entry{};
    copy_adapter_attributes(record_from<HBA_ADAPTERATTRIBUTES>(input, size), &entry.adapter);
    copy_port_attributes(record_from<HBA_PORTATTRIBUTES>(input, size), &entry.port);
    copy_vendor_pci_info(record_from<TvxFcAdapterAttributes2>(input, size), &entry.adapter);
    // Every field the copies write is terminated within itself.
    const auto terminated = [](const auto& field) { return strnlen(field, sizeof(field)) < sizeof(field); };
    if (!terminated(entry.adapter.manufacturer) || !terminated(entry.adapter.serialNumber) ||
        !terminated(entry.adapter.model) || !terminated(entry.adapter.driverName) ||
        !terminated(entry.adapter.driverVersion) || !terminated(entry.adapter.optionRomVersion) ||
        !terminated(entry.adapter.firmwareVersion) || !terminated(entry.port.portWwnText))
        __builtin_trap();

    FcInventoryWriter records;
    records.format();
    const FcInventory inventory = read_fc_inventory(
        records.bytes() + std::string(reinterpret_cast<const char*>(input), size));
    for (const FcAdapterReading& reading : inventory.adapters)
        if (!terminated(reading.adapter.libraryPath) || !terminated(reading.adapter.name) ||
            reading.ports.size() > kFcMaxPortsPerAdapter)
            __builtin_trap();
    if (inventory.complete && inventory.malformed)
        __builtin_trap();
    return 0;
}
