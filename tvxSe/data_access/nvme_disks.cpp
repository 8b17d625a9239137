#include "tvxSe/data_access/nvme_disks.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdlib>
#include <cstring>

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

struct NvmeDiskState {
    NvmeAdapterList adapters;
    NvmeDiskRecord records[kNvmeMaxAdapters];
    int count = 0;
    int overallCondition = TVX_CONDITION_OK;
    SYSTEM_SLOT* slots = nullptr;
    int slotCount = 0;
    DEVICE_CORRELATION* devices = nullptr;
    int deviceCount = 0;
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

// The controller's PCI address and location.
void locate(int position, NvmeDiskRecord* record)
{
    NvmePciAddress address{};
    int bay = 0;
    const bool found =
        get_nvme_pci_info(record->adapterName, pci_snapshot_devices(), &address, &bay);
    agent_debug_log("pcie_disk:  NVMe disk [%d] PCI Info [%d:%d:%d] Bay [%d]\n", position + 1,
                    address.bus, address.device, address.function, bay);
    record->bus = address.bus;
    record->device = address.device;
    record->function = address.function;
    nvme_disk_location(found ? &address : nullptr, bay,
                       records_of(g_disks.slots, g_disks.slotCount),
                       records_of(g_disks.devices, g_disks.deviceCount), record->location,
                       sizeof(record->location));
}

// One online adapter: its controller's answers, its condition, where it is.
void scan_adapter(int position, NvmeDiskRecord* record)
{
    record->condition = TVX_CONDITION_OK;
    agent_debug_log("pcie_disk: get_nvme_disks() - call Nvme_Open()...\n");
    NvmeHandle* handle = Nvme_Open(g_disks.adapters, record->adapterName);
    if (!handle) {
        agent_debug_log("pcie_disk:  Invalid argument: vmhba not found or vmhba not an NVM "
                        "Express controller (adapter index %d).\n",
                        position);
    } else {
        agent_debug_log("pcie_disk:  Get Info for NVMe disk [%d]...\n", position + 1);
        get_nvme_device_info(handle, record);
        const bool critical_warning = get_nvme_device_log(handle, record);
        get_nvme_device_temp_threshold(handle, record);
        record->condition = nvme_disk_condition(*record, critical_warning);
        g_disks.overallCondition =
            record->condition > g_disks.overallCondition ? static_cast<int>(record->condition)
                                                         : g_disks.overallCondition;
        Nvme_Close(handle);
    }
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
}

int64_t nvme_disk_condition(const NvmeDiskRecord& record, bool critical_warning)
{
    const bool too_hot = record.thresholdKnown && record.temperature > record.temperatureThreshold;
    return too_hot || critical_warning || record.wearStatus == kWearWornOut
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

    memset(data, 0, sizeof(data));
    rc = Nvme_Identify(handle, kFirstNamespace, data);
    if (rc != 0) {
        agent_debug_log("pcie_disk: Failed to get identify data for namespace %d, %s.",
                        kFirstNamespace, error_text(rc));
        return;
    }
    agent_debug_log("pcie_disk: Successful get identify data for namespace %d!\n", kFirstNamespace);
    record->capacityMb = namespace_capacity_mib(data);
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
    } else {
        agent_debug_log("pcie_disk: Failed to get log info, [0x%x]  [%s].\n",
                        static_cast<unsigned>(rc), error_text(rc));
    }
    record->wearStatus = nvme_wear_status(record->percentUsed);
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
