#include "tvxNic/data_access/nic_pci_table.h"

#include <cstdlib>
#include <cstring>

#include "tvxNic/data_access/tvxnic.h"

namespace {

NicPciEntry* nic_pci_entries = nullptr;
int nic_pci_entry_count = 0;

bool same_bus_and_device(const PciDeviceInfo& a, const PciDeviceInfo& b)
{
    return a.bus == b.bus && a.device == b.device;
}

}  // namespace

void derive_nic_pci_entries(NicPciEntry* entries, int count)
{
    int run_start = 0;
    for (int i = 0; i < count; ++i) {
        if (i == 0 || !same_bus_and_device(entries[i].pci, entries[i - 1].pci))
            run_start = i;
        entries[i].functionIndex = i - run_start;
        // Some Intel multi-function adapters leave the subsystem ID of their
        // later functions at 0; the adapter's function 0 carries it.
        const PciDeviceInfo& first = entries[run_start].pci;
        PciDeviceInfo& pci = entries[i].pci;
        if (i != run_start && pci.vendor_id == kPciVendorIntel && pci.subsystem_id == 0 &&
            first.function == 0 && first.vendor_id == kPciVendorIntel)
            pci.subsystem_id = first.subsystem_id;
    }
}

int build_nic_pci_table()
{
    free_nic_pci_table();
    const int count = pci_device_count(kPciClassNetwork);
    if (count <= 0)
        return -1;
    auto* records = static_cast<PciDeviceInfo*>(calloc(count, sizeof(PciDeviceInfo)));
    auto* entries = static_cast<NicPciEntry*>(calloc(count, sizeof(NicPciEntry)));
    if (!records || !entries || getPciDeviceInfo(records, count, kPciClassNetwork) != 0) {
        free(records);
        free(entries);
        return -1;
    }
    for (int i = 0; i < count; ++i)
        entries[i].pci = records[i];
    free(records);
    derive_nic_pci_entries(entries, count);
    nic_pci_entries = entries;
    nic_pci_entry_count = count;
    return 0;
}

void free_nic_pci_table()
{
    free(nic_pci_entries);
    nic_pci_entries = nullptr;
    nic_pci_entry_count = 0;
}

void set_nic_pci_table(const NicPciEntry* entries, int count)
{
    free_nic_pci_table();
    if (count <= 0)
        return;
    nic_pci_entries = static_cast<NicPciEntry*>(calloc(count, sizeof(NicPciEntry)));
    if (!nic_pci_entries)
        return;
    memcpy(nic_pci_entries, entries, count * sizeof(NicPciEntry));
    nic_pci_entry_count = count;
}

const NicPciEntry* nic_pci_entry(uint32_t bus, uint32_t device, uint32_t function)
{
    for (int i = 0; i < nic_pci_entry_count; ++i) {
        const PciDeviceInfo& pci = nic_pci_entries[i].pci;
        if (pci.bus == bus && pci.device == device && pci.function == function)
            return &nic_pci_entries[i];
    }
    return nullptr;
}

const NicPciEntry* nic_pci_entry(uint32_t segment, uint32_t bus, uint32_t device,
                                 uint32_t function)
{
    for (int i = 0; i < nic_pci_entry_count; ++i) {
        const PciDeviceInfo& pci = nic_pci_entries[i].pci;
        if (pci.segment == segment && pci.bus == bus && pci.device == device &&
            pci.function == function)
            return &nic_pci_entries[i];
    }
    return nullptr;
}
