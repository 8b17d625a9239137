#include "tvxSe/data_access/pci_snapshot.h"

#include <cstdlib>

#include "main/logging.h"

namespace {

struct PciSnapshot {
    bool initialised = false;
    SYSTEM_SLOT* slots = nullptr;
    int slot_count = 0;
    PciDeviceInfo* pciDevTbl = nullptr;
    int device_count = 0;
};

PciSnapshot g_snapshot;

void copy_slot_records()
{
    SYSTEM_SLOT* slots = nullptr;
    int count = 0;
    getSmBiosRecordsByType(SYSTEM_SLOT::kType, &slots, &count);
    agent_debug_log("pci_vmware: SmBios returns pRecord %p and %d SYSTEM_SLOT records.\n",
                    static_cast<void*>(slots), count);
    if (count > 0) {
        g_snapshot.slots = slots;
        g_snapshot.slot_count = count;
    } else {
        free(slots);
    }
}

void copy_pci_records()
{
    const int count = pci_device_count(0);
    auto* records = count > 0 ? static_cast<PciDeviceInfo*>(
                                    calloc(static_cast<size_t>(count), sizeof(PciDeviceInfo)))
                              : nullptr;
    const bool copied = records && getPciDeviceInfo(records, count, 0) == 0;
    agent_debug_log("pci_vmware: PciCommon returns pciTbl %p and %d pci devices.\n",
                    static_cast<void*>(records), count);
    if (copied) {
        g_snapshot.pciDevTbl = records;
        g_snapshot.device_count = count;
    } else {
        free(records);
    }
}

}  // namespace

void pci_vmware_init()
{
    if (g_snapshot.initialised)
        return;
    copy_slot_records();
    copy_pci_records();
    g_snapshot.initialised = true;
}

void pci_vmware_deinit()
{
    free(g_snapshot.slots);
    free(g_snapshot.pciDevTbl);
    g_snapshot = PciSnapshot{};
}

std::span<const SYSTEM_SLOT> pci_snapshot_slots()
{
    return {g_snapshot.slots, static_cast<size_t>(g_snapshot.slot_count)};
}

std::span<const PciDeviceInfo> pci_snapshot_devices()
{
    return {g_snapshot.pciDevTbl, static_cast<size_t>(g_snapshot.device_count)};
}
