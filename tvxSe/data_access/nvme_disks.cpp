#include "tvxSe/data_access/nvme_disks.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "common/condition.h"
#include "common/text_field.h"
#include "main/logging.h"
#include "platform/smbios.h"
#include "tvxSe/data_access/nvme_decode.h"
#include "tvxSe/data_access/nvme_driver.h"
#include "tvxSe/data_access/nvme_location.h"
#include "tvxSe/data_access/pci_snapshot.h"

namespace {

constexpr int kFirstNamespace = 1;

struct AdapterLogged {
    NvmeAddressSource source = NvmeAddressSource::kAdapterList;
    bool readable = true;
};

struct NvmeDiskState {
    NvmeAdapterList adapters;
    NvmeDiskRecord records[kNvmeMaxAdapters];
    int count = 0;
    int overallCondition = TVX_CONDITION_OK;
    SYSTEM_SLOT* slots = nullptr;
    int slotCount = 0;
    DEVICE_CORRELATION* devices = nullptr;
    int deviceCount = 0;
    // What was logged of each adapter: a change is logged once.
    std::map<std::string, AdapterLogged, std::less<>> logged;
};

NvmeDiskState g_disks;

const char* error_text(int result)
{
    static char text[64];
    return nvme_result_text(result, text, sizeof(text));
}

template <class Record>
std::span<const Record> records_of(const Record* records, int count)
{
    return {records, static_cast<size_t>(count)};
}

// Logs, once per change, an adapter that the storage adapter list does not
// place.
void log_address_source(const char* adapter, NvmeAddressSource source,
                        const NvmePciAddress& index)
{
    AdapterLogged& logged = g_disks.logged[adapter];
    if (logged.source == source)
        return;
    logged.source = source;
    if (source == NvmeAddressSource::kPciInventory)
        agent_syslog("pcie_disk: %s has no line in the storage adapter list; its address "
                     "%02x:%02x.%x is the PCI list's\n",
                     adapter, index.bus, index.device, index.function);
    else if (source == NvmeAddressSource::kNone)
        agent_syslog("pcie_disk: no PCI address for %s in the storage adapter list or the PCI "
                     "list; its row is indexed %u.%u.%u and its location is not known\n",
                     adapter, index.bus, index.device, index.function);
    else
        agent_syslog("pcie_disk: %s is in the storage adapter list again\n", adapter);
}

// Logs, once per change, a controller whose health cannot be read.
void log_readable(const NvmeDiskRecord& record)
{
    AdapterLogged& logged = g_disks.logged[record.adapterName];
    if (logged.readable == record.healthRead)
        return;
    logged.readable = record.healthRead;
    if (record.healthRead)
        agent_syslog("pcie_disk: %s can be read again\n", record.adapterName);
    else
        agent_syslog("pcie_disk: %s cannot be read (%s); its row keeps its last readings and "
                     "shows it degraded\n",
                     record.adapterName,
                     record.opened ? "its health log is not answered"
                                   : "its management interface does not open");
}

// The controller's PCI address and location.
void locate(int position, NvmeDiskRecord* record)
{
    NvmePciAddress address{};
    int bay = 0;
    const NvmeAddressSource source =
        get_nvme_pci_info(record->adapterName, pci_snapshot_devices(), &address, &bay);
    const bool placed = source != NvmeAddressSource::kNone;
    if (!placed)
        address = unplaced_controller_index(record->adapterName, static_cast<uint32_t>(position) + 1);
    log_address_source(record->adapterName, source, address);
    agent_debug_log("pcie_disk:  NVMe disk [%d] PCI Info [%d:%d:%d] Bay [%d]\n", position + 1,
                    address.bus, address.device, address.function, bay);
    record->bus = address.bus;
    record->device = address.device;
    record->function = address.function;
    nvme_disk_location(placed ? &address : nullptr, bay,
                       records_of(g_disks.slots, g_disks.slotCount),
                       records_of(g_disks.devices, g_disks.deviceCount), record->location,
                       sizeof(record->location));
}

// One online adapter: its controller's answers, its condition, where it is.
// A controller that cannot be read is degraded: what it last said is kept
// by its row, and nothing it has not said counts as recovered.
void scan_adapter(int position, NvmeDiskRecord* record)
{
    agent_debug_log("pcie_disk: get_nvme_disks() - call Nvme_Open()...\n");
    NvmeHandle* handle = Nvme_Open(g_disks.adapters, record->adapterName);
    bool critical_warning = false;
    if (!handle) {
        agent_debug_log("pcie_disk:  Invalid argument: vmhba not found or vmhba not an NVM "
                        "Express controller (adapter index %d).\n",
                        position);
    } else {
        record->opened = true;
        agent_debug_log("pcie_disk:  Get Info for NVMe disk [%d]...\n", position + 1);
        get_nvme_device_info(handle, record);
        critical_warning = get_nvme_device_log(handle, record);
        get_nvme_device_temp_threshold(handle, record);
        Nvme_Close(handle);
    }
    record->condition = nvme_disk_condition(*record, critical_warning);
    log_readable(*record);
    g_disks.overallCondition = record->condition > g_disks.overallCondition
                                   ? static_cast<int>(record->condition)
                                   : g_disks.overallCondition;
    locate(position, record);
}

}  // namespace

void pcie_disk_data_init()
{
    pcie_disk_data_deinit();
    getSmBiosRecordsByType(SYSTEM_SLOT::kType, &g_disks.slots, &g_disks.slotCount);
    agent_debug_log("pcie_disk:  SmBios returns pRecord %p and %d SYSTEM_SLOT records.\n",
                    static_cast<void*>(g_disks.slots), g_disks.slotCount);
    getSmBiosRecordsByType(DEVICE_CORRELATION::kType, &g_disks.devices, &g_disks.deviceCount);
    g_disks.overallCondition = TVX_CONDITION_OK;
}

void pcie_disk_data_deinit()
{
    free(g_disks.slots);
    free(g_disks.devices);
    g_disks.slots = nullptr;
    g_disks.devices = nullptr;
    g_disks.slotCount = g_disks.deviceCount = 0;
    g_disks.logged.clear();
}

int64_t nvme_disk_condition(const NvmeDiskRecord& record, bool critical_warning)
{
    const bool too_hot = record.thresholdKnown && record.temperature > record.temperatureThreshold;
    return !record.healthRead || too_hot || critical_warning || record.wearStatus == kWearWornOut
               ? TVX_CONDITION_DEGRADED
               : TVX_CONDITION_OK;
}

void get_nvme_device_info(NvmeHandle* handle, NvmeDiskRecord* record)
{
    agent_debug_log("pcie_disk:  zoghelper: get_nvme_device_info() - call Nvme_Identify() for "
                    "Controller Info...\n");
    uint8_t data[kNvmeIdentifySize] = {};
    int rc = Nvme_Identify(handle, kNvmeIdentifyController, data);
    if (rc != 0) {
        agent_debug_log("pcie_disk: Failed to get controller info, %s.\n", error_text(rc));
        return;
    }
    agent_debug_log("pcie_disk:  Successful getting controller info!\n");
    NvmeControllerIdentity identity{};
    decode_identify_controller(data, &identity);
    copy_text_field(record->serialNumber, identity.serialNumber);
    copy_text_field(record->model, identity.model);
    copy_text_field(record->firmwareRevision, identity.firmwareRevision);
    record->identityRead = true;

    memset(data, 0, sizeof(data));
    rc = Nvme_Identify(handle, kFirstNamespace, data);
    if (rc != 0) {
        agent_debug_log("pcie_disk: Failed to get identify data for namespace %d, %s.",
                        kFirstNamespace, error_text(rc));
        return;
    }
    agent_debug_log("pcie_disk: Successful get identify data for namespace %d!\n", kFirstNamespace);
    record->capacityMb = namespace_capacity_mib(data);
    record->capacityRead = true;
}

bool get_nvme_device_log(NvmeHandle* handle, NvmeDiskRecord* record)
{
    agent_debug_log("pcie_disk: zoghelper: get_nvme_device_log() - call Nvme_AdminPassthru() "
                    "for GET_LOG_PAGE...\n");
    uint8_t data[kNvmeSmartLogSize] = {};
    const int rc = Nvme_GetSmartLog(handle, data);
    NvmeHealth health{};
    if (rc == 0) {
        agent_debug_log("pcie_disk: Successful get log info!\n");
        decode_smart_log(data, &health);
        record->temperature = health.temperature;
        record->powerOnHours = health.powerOnHours;
        record->percentUsed = health.percentUsed;
        record->wearStatus = nvme_wear_status(record->percentUsed);
        record->healthRead = true;
    } else {
        agent_debug_log("pcie_disk: Failed to get log info, [0x%x]  [%s].\n",
                        static_cast<unsigned>(rc), error_text(rc));
    }
    return health.criticalWarning;
}

void get_nvme_device_temp_threshold(NvmeHandle* handle, NvmeDiskRecord* record)
{
    agent_debug_log("pcie_disk:  get_nvme_device_temp_threshold() - call Nvme_AdminPassthru() "
                    "for GET FEATURES...\n");
    uint32_t result = 0;
    if (Nvme_GetTemperatureThreshold(handle, &result) != 0) {
        agent_debug_log("pcie_disk:  Failed to get feature info, Temperature Threshold.\n");
        return;
    }
    agent_debug_log("pcie_disk:  Successful get feature info, Temperature Threshold!\n");
    record->temperatureThreshold = temperature_threshold_celsius(result);
    record->thresholdKnown = true;
}

int get_nvme_disks()
{
    agent_debug_log("pcie_disk:  get_nvme_disks() - call Nvme_GetAdapterList()...\n");
    if (Nvme_GetAdapterList(&g_disks.adapters) != 0) {
        agent_debug_log("pcie_disk:  get_nvme_disks(): FAILED to initialize NVMe.\n");
        return -1;
    }
    memset(g_disks.records, 0, sizeof(g_disks.records));
    g_disks.count = adapter_count(g_disks.adapters);
    agent_debug_log("pcie_disk:  get_nvme_disks(): Found [%d] NVMe disks.\n", g_disks.count);
    if (g_disks.adapters.count > kNvmeMaxAdapters)
        agent_debug_log("pcie_disk:  get_nvme_disks(): only the first %zu of %u adapters are "
                        "examined.\n",
                        kNvmeMaxAdapters, g_disks.adapters.count);
    g_disks.overallCondition = TVX_CONDITION_OK;
    for (int i = 0; i < g_disks.count; ++i) {
        const NvmeAdapterEntry& entry = g_disks.adapters.entries[i];
        NvmeDiskRecord* record = &g_disks.records[i];
        copy_text_field(record->adapterName, sizeof(record->adapterName), entry.name,
                        sizeof(entry.name));
        if (entry.status != kNvmeAdapterOnline) {
            record->condition = kNvmeDiskOffline;
            DEBUGMSGTL(("pcie_disk", "[%s] is currently offline.  Skip.\n", record->adapterName));
            continue;
        }
        scan_adapter(i, record);
    }
    return g_disks.count;
}

std::span<const NvmeDiskRecord> nvme_disk_records()
{
    return {g_disks.records, static_cast<size_t>(g_disks.count)};
}

int pcie_disk_overall_condition()
{
    return g_disks.overallCondition;
}
