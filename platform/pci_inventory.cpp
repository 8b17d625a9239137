#include "platform/pci_inventory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/text_field.h"
#include "host/command.h"
#include "main/logging.h"
#include "platform/pci_listing.h"
#include "platform/pci_names.h"
#include "platform/smbios.h"

namespace {

constexpr uint32_t kMakerSoftwareRaidDevice = 0x7A10;
constexpr uint32_t kRecordStatus = 0x10;
constexpr uint8_t kNoSlotAddress = 0xFF;
constexpr uint32_t kSlotTypeOther = 1;

// A system-slot record with a usable PCI address.
struct SlotMapEntry {
    int bus;
    int dev_func;  // device in bits 7..3, function in bits 2..0
    int slot_id;
};

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

struct PciInventoryState {
    bool initialised = false;
    std::vector<PciDeviceInfo> records;
    std::vector<SlotMapEntry> slot_map;
    std::unique_ptr<SYSTEM_SLOT[], FreeDeleter> slots;  // kept for the slot-type lookup
    int slot_count = 0;
    // Guards `records` for readers.
    std::mutex mutex;
};

PciInventoryState g_pci;

// The slot map keeps, in SMBIOS order, the system slots whose bus and
// device/function are known. -1 when there is none.
int build_slot_map()
{
    SYSTEM_SLOT* slots = nullptr;
    int count = 0;
    if (getSmBiosRecordsByType(SYSTEM_SLOT::kType, &slots, &count) != 0)
        return -1;
    g_pci.slots.reset(slots);
    g_pci.slot_count = count;
    for (int i = 0; i < count; ++i) {
        if (slots[i].busNum != kNoSlotAddress && slots[i].devFuncNum != kNoSlotAddress)
            g_pci.slot_map.push_back(SlotMapEntry{slots[i].busNum, slots[i].devFuncNum, slots[i].id});
    }
    return g_pci.slot_map.empty() ? -1 : 0;
}

// The maker's embedded software RAID keeps the name localcli gives it.
void name_record(const PciListingDevice& device, PciDeviceInfo* record)
{
    if (record->vendor_id == kMakerVendorId && record->device_id == kMakerSoftwareRaidDevice)
        copy_text_field(record->product_name, device.device_name);
    else
        pci_device_names(record);
    if (record->product_name[0] == '\0')
        copy_text_field(record->product_name, device.device_name);
}

uint32_t slot_type_for(uint32_t bus, uint32_t device, uint32_t slot)
{
    for (int i = 0; i < g_pci.slot_count; ++i) {
        const SYSTEM_SLOT& s = g_pci.slots[static_cast<size_t>(i)];
        if (s.busNum == bus && static_cast<uint32_t>(s.devFuncNum >> 3) == device && s.id == slot)
            return s.type;
    }
    return 0;
}

// SMBIOS knows the slots of the server's own layout; otherwise localcli's
// physical slot, or the number in its slot description ("PCI-E Slot 3").
uint32_t slot_from_listing(const PciListingDevice& device)
{
    const int physical_slot = device.physical_slot & 0xFF;
    if (physical_slot != 0xFF && physical_slot > 0)
        return static_cast<uint32_t>(physical_slot);
    int number = 0;
    const char* at = strstr(device.slot_description, "Slot");
    if (at != nullptr) {
        if (sscanf(at, "Slot %d", &number) != 1)
            number = 0;
    } else if ((at = strstr(device.slot_description, "slot")) != nullptr) {
        if (sscanf(at, "slot %d", &number) != 1)
            number = 0;
    }
    return number > 0 ? static_cast<uint32_t>(number) : 0;
}

void place_in_slot(const PciListingDevice& device, PciDeviceInfo* record)
{
    smbios_slot_for_device(record->bus, record->device, record->function, &record->slot);
    record->slot_type = record->slot == 0 ? kSlotTypeOther : slot_type_for(record->bus, record->device, record->slot);
    if (record->slot == 0)
        record->slot = slot_from_listing(device);
}

bool next_line_of(LineReader& reader, std::string_view* line)
{
    if (!reader.next())
        return false;
    *line = reader.view();
    return true;
}

void log_popen_failure()
{
    agent_syslog("getPCIDevicesFrom_HDWARE_PCI_LIST(): Unable to popen localcli hardware pci list\n");
}

}  // namespace

void pci_record_from_listing(const PciListingDevice& device, PciDeviceInfo* record)
{
    *record = PciDeviceInfo{};
    record->segment = device.segment;
    record->bus = device.bus;
    record->device = device.slot & 0x1F;
    record->function = device.function & 0x07;
    record->class_code = (device.device_class >> 8) & 0xFF;
    record->subclass_code = device.device_class & 0xFF;
    record->prog_if = device.prog_if & 0xFF;
    record->device_id = device.device_id & 0xFFFF;
    record->vendor_id = device.vendor_id & 0xFFFF;
    record->revision_id = device.revision_id & 0xFF;
    record->subsystem_id = device.subdevice_id & 0xFFFF;
    record->subsystem_vendor_id = device.subvendor_id & 0xFFFF;
    record->irq = device.irq & 0xFF;
    record->status = kRecordStatus;
    name_record(device, record);
    place_in_slot(device, record);
    snprintf(record->revision_text, sizeof(record->revision_text), "%02x", record->revision_id);
    copy_text_field(record->slot_description, device.slot_description);
    copy_text_field(record->address_text, std::string("0") + device.address);
    copy_text_field(record->vmkernel_name, device.vmkernel_name);
    copy_text_field(record->driver_name, device.module_name);
}

// localcli is run twice: once to size the array, once to fill it. A device
// that appears between the runs finds no room and is left out.
int getPCIDevicesFrom_HDWARE_PCI_LIST()
{
    agent_debug_log("getPCIDevicesFrom_HDWARE_PCI_LIST()\n");
    int count = 0;
    {
        LineReader listing = LineReader::command(kPciListCommand);
        if (!listing.is_open()) {
            log_popen_failure();
            return -1;
        }
        count = pci_listing_count_devices([&](std::string_view* line) { return next_line_of(listing, line); });
    }
    agent_debug_log("getPCIDevicesFrom_HDWARE_PCI_LIST() dev count is %d\n", count);
    if (count == 0)
        return -1;

    LineReader listing = LineReader::command(kPciListCommand);
    if (!listing.is_open()) {
        log_popen_failure();
        return -1;
    }
    std::vector<PciDeviceInfo> records(static_cast<size_t>(count));
    size_t filled = 0;
    pci_listing_parse([&](std::string_view* line) { return next_line_of(listing, line); },
                      [&](const PciListingDevice& device) {
                          if (!pci_listing_is_recorded(device))
                              return true;
                          if (filled == records.size())
                              return false;
                          pci_record_from_listing(device, &records[filled++]);
                          return true;
                      });
    records.resize(filled);
    std::lock_guard<std::mutex> lock(g_pci.mutex);
    g_pci.records = std::move(records);
    return 0;
}

int pci_inventory_init()
{
    if (g_pci.initialised)
        return -1;
    pci_names_set_agent_ids_path(kAgentPciIdsPath);
    // The records take their slots from the map, so it comes first.
    const int rc = build_slot_map();
    getPCIDevicesFrom_HDWARE_PCI_LIST();
    std::lock_guard<std::mutex> lock(g_pci.mutex);
    g_pci.initialised = true;
    return rc;
}

void pci_inventory_deinit()
{
    std::lock_guard<std::mutex> lock(g_pci.mutex);
    if (!g_pci.initialised)
        return;
    g_pci.slots.reset();
    g_pci.slot_count = 0;
    g_pci.slot_map.clear();
    g_pci.records.clear();
    g_pci.records.shrink_to_fit();
    g_pci.initialised = false;
}

int pci_device_count(int pci_class)
{
    if (pci_class == 0)
        return static_cast<int>(g_pci.records.size());
    int count = 0;
    for (const PciDeviceInfo& record : g_pci.records)
        count += record.class_code == static_cast<uint32_t>(pci_class);
    return count;
}

int getPciDeviceInfo(PciDeviceInfo* records, int count, int pci_class)
{
    if (records == nullptr || count <= 0)
        return -1;
    std::lock_guard<std::mutex> lock(g_pci.mutex);
    if (!g_pci.initialised) {
        agent_debug_log("getPciDeviceInfo: ERROR!!! pci library is NOT initialized!\n");
        return -1;
    }
    int copied = 0;
    for (const PciDeviceInfo& record : g_pci.records) {
        if (copied == count)
            break;
        if (pci_class <= 0 || record.class_code == static_cast<uint32_t>(pci_class))
            records[copied++] = record;
    }
    return 0;
}

int pci_slot_for_device(uint32_t bus, uint32_t device, uint32_t function, uint32_t* slot)
{
    std::lock_guard<std::mutex> lock(g_pci.mutex);
    if (!g_pci.initialised)
        return -1;
    for (const PciDeviceInfo& record : g_pci.records) {
        if (record.bus == bus && record.device == device && record.function == function) {
            *slot = record.slot;
            return 0;
        }
    }
    return -1;
}

int smbios_slot_for_device(uint32_t bus, uint32_t device, uint32_t /*function*/, uint32_t* slot)
{
    *slot = 0;
    for (const SlotMapEntry& entry : g_pci.slot_map) {
        if (static_cast<uint32_t>(entry.bus) == bus && static_cast<uint32_t>(entry.dev_func >> 3) == device) {
            *slot = static_cast<uint32_t>(entry.slot_id);
            break;
        }
    }
    return 0;
}
