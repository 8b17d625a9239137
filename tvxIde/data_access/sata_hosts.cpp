#include "tvxIde/data_access/sata_hosts.h"

#include <vector>

#include "main/logging.h"

PciDeviceInfo SataHostTbl{};
int NumSataHost = 0;

namespace {

bool is_ide_or_sata(const PciDeviceInfo& record)
{
    return record.subclass_code == kPciSubclassIde || record.subclass_code == kPciSubclassSata;
}

}  // namespace

bool find_embedded_sata_controller(const PciDeviceInfo* records, int count, PciDeviceInfo* found)
{
    for (int i = 0; i < count; ++i) {
        if (is_ide_or_sata(records[i]) && records[i].slot == 0) {
            *found = records[i];
            return true;
        }
    }
    return false;
}

int getSataHosts()
{
    if (NumSataHost > 0)
        return NumSataHost;
    const int count = pci_device_count(kPciClassMassStorage);
    std::vector<PciDeviceInfo> records(count > 0 ? static_cast<size_t>(count) : 0);
    if (count <= 0 || getPciDeviceInfo(records.data(), count, kPciClassMassStorage) < 0) {
        agent_debug_log("ide_vmware: ERROR! getSataHosts(): Unable to get PCI Devices Table and "
                        "Count from PCI func!\n");
        return 0;
    }
    if (find_embedded_sata_controller(records.data(), count, &SataHostTbl))
        NumSataHost = 1;
    agent_debug_log("ide_vmware: getSataHosts found %d SATA controller(s).\n", NumSataHost);
    return NumSataHost;
}

void forget_sata_host()
{
    SataHostTbl = {};
    NumSataHost = 0;
}
