#include "tvxSe/data_access/pci_slots.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/text_field.h"
#include "main/logging.h"

namespace {

constexpr uint32_t kMakerVendor = 0x1E9B;
constexpr uint32_t kMakerSoftwareRaid = 0x7A10;
constexpr uint32_t kMakerSoftwareRaidEntryModel = 0x00E4;
constexpr uint32_t kSubclassOwnRow = 0x06;
constexpr uint8_t kUsageUnknown = 2;
constexpr uint8_t kUsageAvailable = 3;

bool is_pci_or_mezzanine(const SYSTEM_SLOT& slot)
{
    const std::string_view designation(slot.designation,
                                       strnlen(slot.designation, sizeof(slot.designation)));
    return designation.find("PCI") != std::string_view::npos ||
           designation.find("Mezzanine") != std::string_view::npos;
}

bool has_device_row(const PciDeviceInfo& record)
{
    return record.function == 0 || record.subclass_code == kSubclassOwnRow ||
           is_maker_software_raid(record);
}

PciSlotRow device_row(const PciDeviceInfo& record, std::span<const SYSTEM_SLOT> slots)
{
    PciSlotRow row{};
    row.bus = record.bus;
    row.device = record.device;
    row.function = record.function;
    row.slot = record.slot;
    char board_id[sizeof(row.boardId) + 1];
    snprintf(board_id, sizeof(board_id), "%04X%04X", record.vendor_id & 0xFFFF,
             record.device_id & 0xFFFF);
    memcpy(row.boardId, board_id, sizeof(row.boardId));
    if (is_maker_software_raid(record))
        copy_text_field(row.description, maker_software_raid_name(record));
    else
        copy_text_field(row.description, sizeof(row.description), record.product_name,
                        sizeof(record.product_name));
    row.width = slot_width_code(slots, record.slot);
    row.busType = slot_bus_type(record.slot_type);
    row.occupancy = kSlotOccupied;
    return row;
}

PciSlotRow empty_slot_row(const SYSTEM_SLOT& slot)
{
    PciSlotRow row{};
    row.bus = slot.busNum;
    row.device = slot.devFuncNum >> 3;
    row.function = slot.devFuncNum & 0x07;
    row.slot = slot.id;
    memset(row.boardId, 0xFF, sizeof(row.boardId));
    copy_text_field(row.description, "(Empty)");
    row.width = static_cast<int64_t>(slot.busDataWidth) - 2;
    row.busType = slot_bus_type(slot.type);
    row.occupancy = kSlotEmpty;
    return row;
}

bool same_key(const PciSlotRow& a, const PciSlotRow& b)
{
    return a.bus == b.bus && a.device == b.device && a.function == b.function && a.slot == b.slot;
}

}  // namespace

bool is_maker_software_raid(const PciDeviceInfo& record)
{
    return record.vendor_id == kMakerVendor && record.device_id == kMakerSoftwareRaid;
}

const char* maker_software_raid_name(const PciDeviceInfo& record)
{
    return record.subsystem_id == kMakerSoftwareRaidEntryModel
               ? "ZQ Smart Storage S100e Embedded Software RAID"
               : "ZQ Smart Storage Embedded Software RAID";
}

int64_t slot_bus_type(uint32_t slot_type)
{
    return slot_type < kFirstPciExpressSlotType ? kSlotBusTypePci : kSlotBusTypePciExpress;
}

int64_t slot_width_code(std::span<const SYSTEM_SLOT> slots, uint32_t slot)
{
    for (const SYSTEM_SLOT& record : slots)
        if (is_pci_or_mezzanine(record) && record.id == slot)
            return static_cast<int64_t>(record.busDataWidth) - 2;
    return kSlotWidthUndescribed;
}

std::vector<PciSlotRow> pci_slot_rows(std::span<const PciDeviceInfo> devices,
                                      std::span<const SYSTEM_SLOT> slots)
{
    std::vector<PciSlotRow> rows;
    for (auto record = devices.rbegin(); record != devices.rend(); ++record) {
        if (!has_device_row(*record))
            continue;
        rows.push_back(device_row(*record, slots));
    }
    for (const SYSTEM_SLOT& slot : slots) {
        if ((slot.currentUsage != kUsageUnknown && slot.currentUsage != kUsageAvailable) ||
            !is_pci_or_mezzanine(slot))
            continue;
        const PciSlotRow row = empty_slot_row(slot);
        agent_debug_log("pcislot: slotLoad: looking for bus=%x, dev=%x, func=%x, slotId=%x\n",
                        row.bus, row.device, row.function, row.slot);
        bool taken = false;
        for (const PciSlotRow& earlier : rows)
            taken = taken || same_key(earlier, row);
        if (taken) {
            agent_debug_log("pcislot: slotLoad: Entry already added.  Moving on to next pciSlot...\n");
            continue;
        }
        rows.push_back(row);
    }
    return rows;
}
