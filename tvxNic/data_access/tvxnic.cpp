// The NIC store and its rebuild.
#include "tvxNic/data_access/tvxnic.h"

#include <pthread.h>
#include <sys/sysinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/condition.h"
#include "common/text_field.h"
#include "host/clock.h"
#include "main/logging.h"
#include "platform/pci_names.h"
#include "platform/smbios.h"
#include "tvxNic/data_access/nic_adapters.h"
#include "tvxNic/data_access/nic_conditions.h"
#include "tvxNic/data_access/nic_listings.h"
#include "tvxNic/data_access/nic_pci_table.h"
#include "tvxNic/data_access/nic_properties.h"
#include "tvxNic/data_access/route_list.h"

int iNicProcFileCount = 0;
time_t iTimeToRecache = 0;
int statusRemap = 0;

namespace {

constexpr int kRebuildInterval = 60;
constexpr char kLogicalDescriptionPrefix[] = "Logical Interface for ";

NicMibVars NicMibVars_store;
int library_initialized = 0;
int reload_adapter_list = 1;
int store_initialized = 0;
int refresh_addresses = 0;
int refresh_routes = 0;
pthread_mutex_t mibvar_mutex;
std::vector<NicLinkEvent> pending_link_events;

void free_adapter_records(NicMibVars* store)
{
    free(store->phys);
    free(store->log);
    store->phys = nullptr;
    store->log = nullptr;
    store->physCount = 0;
    store->logCount = 0;
}

void copy_device_into_record(const NicDevice& device, IfPhys* phys)
{
    copy_fixed_text(phys->InterfaceName, device.devName);
    copy_fixed_text(phys->bdfStr, device.bdfStr);
    phys->pciSegment = device.segment;
    phys->pciBus = device.bus;
    phys->pciDevice = device.device;
    phys->pciFunction = device.function;
    phys->devNum = device.devNum;
    phys->native = device.native;
    copy_fixed_text(phys->driverName, device.driver);
    phys->linkEverUp = -1;
}

// Reads the adapter list into fresh records; false after an allocation
// failure (the list is read again at the next rebuild).
bool read_adapter_list(NicMibVars* store, const HostListing& nic_list)
{
    NicDevice* devices = nullptr;
    const int count = getNicDevices(nic_list, &devices);
    iNicProcFileCount = count;
    agent_debug_log("tvxNic: iNicProcFileCount is %d\n", iNicProcFileCount);
    free_adapter_records(store);
    if (count >= 1) {
        store->phys = static_cast<IfPhys*>(calloc(count, sizeof(IfPhys)));
        store->log = static_cast<IfLog*>(calloc(count, sizeof(IfLog)));
        if (store->phys && devices) {
            for (int i = 0; i < count; ++i)
                copy_device_into_record(devices[i], &store->phys[i]);
        }
        free(devices);
        if (!store->phys || !store->log) {
            free_adapter_records(store);
            iNicProcFileCount = -1;
            reload_adapter_list = 1;
            return false;
        }
    }
    store->physCount = store->logCount = count > 0 ? count : 0;
    store_initialized = 1;
    return true;
}

void reset_physical_record(IfPhys* phys, int n)
{
    phys->slot = -1;
    copy_text_field(phys->productName, "EMPTY");
    phys->port = -1;
    phys->constantMinus1 = phys->constantMinus1Second = phys->constantMinus1Third = -1;
    phys->constant0 = phys->constant0Second = 0;
    phys->constant1 = 1;
    phys->bus = 0;
    phys->devfn = 0;
    copy_text_field(phys->partNumber, "UNKNOWN");
    phys->speedMbps = 0;
    phys->speedCode = 1;
    phys->firmwareVersion[0] = '\0';
    phys->slotText[0] = '\0';
    for (int i = 0; i < 4; ++i)
        phys->indexOctets[i] = static_cast<uint8_t>((static_cast<uint32_t>(n) >> (8 * i)) & 0xFF);
    phys->constant255 = 255;
}

// Driver, bus address and PCI identity of an adapter whose driver answered.
void take_driver_facts(IfPhys* phys, const EthtoolInfo& info)
{
    copy_fixed_text(phys->driverName, info.driver);
    copy_fixed_text(phys->driverVersion, info.version);
    agent_debug_log("tvxNic: %s driver is %s, version %s\n", phys->InterfaceName,
                    phys->driverName, phys->driverVersion);
    copy_fixed_text(phys->busInfo, info.bus_info);
    int bus = -1, device = -1, function = -1;
    getBusDevFunc(phys->busInfo, &bus, &device, &function);
    phys->bus = bus;
    phys->devfn = ((device * 8) & 0x7F8) | (function & 0xFF);
    int segment = 0, pci_bus = 0, pci_device = 0, pci_function = 0;
    if (parse_bdf(phys->busInfo, &segment, &pci_bus, &pci_device, &pci_function) == 0) {
        if (const NicPciEntry* entry = nic_pci_entry(segment, pci_bus, pci_device, pci_function)) {
            phys->vendorId = static_cast<uint16_t>(entry->pci.vendor_id);
            phys->deviceId = static_cast<uint16_t>(entry->pci.device_id);
            phys->subsystemVendorId = static_cast<uint16_t>(entry->pci.subsystem_vendor_id);
            phys->subsystemId = static_cast<uint16_t>(entry->pci.subsystem_id);
        }
    }
    if (const NicPciEntry* entry = nic_pci_entry(bus, device, function))
        phys->irq = entry->pci.irq == 255 ? 0 : entry->pci.irq;
}

void take_model_names(IfPhys* phys)
{
    if (const NicModelEntry* model = nic_model_lookup(phys->vendorId, phys->deviceId,
                                                      phys->subsystemVendorId, phys->subsystemId)) {
        copy_text_field(phys->productName, model->model_name ? model->model_name : "");
        copy_text_field(phys->partNumber, model->part_number ? model->part_number : "");
        return;
    }
    const int device = phys->devfn / 8, function = phys->devfn & 7;
    if (phys->bus >= 0) {
        if (const NicPciEntry* entry = nic_pci_entry(phys->bus, device, function))
            copy_fixed_text(phys->productName, entry->pci.product_name);
    }
}

int adapter_port(const NicMibVars& store, int position, const IfPhys& phys)
{
    const int device = phys.devfn / 8, function = phys.devfn & 7;
    if (phys.vendorId == kPciVendorMellanox && strstr(phys.driverName, "nmlx4"))
        return mellanox_port_after(store.phys, position, phys.bus, device, function);
    const NicPciEntry* entry = phys.bus >= 0 ? nic_pci_entry(phys.bus, device, function) : nullptr;
    return entry ? entry->functionIndex + 1 : -1;
}

void take_link_facts(const NicMibVars& store, int position, IfPhys* phys, const EthtoolInfo& info)
{
    phys->duplex = info.duplex ? 3 : 2;
    phys->port = adapter_port(store, position, *phys);
    copy_fixed_text(phys->firmwareVersion, info.fw_version);
    char inventory_version[128] = "";
    firmware_version_for_device(static_cast<unsigned>(phys->bus) & 0xFF,
                                static_cast<unsigned>(phys->devfn / 8) & 0xFF, inventory_version);
    if (inventory_version[0] != '\0')
        copy_fixed_text(phys->firmwareVersion, inventory_version);
    phys->speedMbps = info.speed;
    memcpy(phys->macAddress, info.mac, sizeof(phys->macAddress));
    phys->speedCode = nic_speed_code(phys->speedMbps, phys->duplex);
}

void take_slot(IfPhys* phys)
{
    if (phys->bus < 0 || phys->devfn < 0)
        return;
    const NicPciEntry* entry = nic_pci_entry(phys->bus, phys->devfn / 8, phys->devfn & 7);
    if (!entry)
        return;
    phys->slot = static_cast<int32_t>(entry->pci.slot);
    snprintf(phys->slotText, sizeof(phys->slotText), "Slot %d", phys->slot);
}

void get_dynamic_interface_info_native_common(const IfPhys* phys, InterfaceSnapshot* snapshot,
                                              int count, const IpInterface* interfaces)
{
    memset(snapshot, 0, sizeof(*snapshot));
    const uint8_t* mac = phys->macAddress;
    snprintf(snapshot->macText, sizeof(snapshot->macText), "%.2X:%.2X:%.2X:%.2X:%.02X:%.2X", mac[0],
             mac[1], mac[2], mac[3], mac[4], mac[5]);
    copy_text_field(snapshot->ipv6AddressCopy, "N/A");
    copy_text_field(snapshot->ipv6Address, "N/A");
    vmw_get_ip(phys->InterfaceName, snapshot, count, interfaces);
}

void fill_logical_record(const NicMibVars& store, const IfPhys& phys, int n, IfLog* log)
{
    copy_fixed_text(log->name, phys.InterfaceName);
    log->index = phys.ifIndex;
    memcpy(log->indexOctets, phys.indexOctets, sizeof(log->indexOctets));
    snprintf(log->description, sizeof(log->description), "%s%s", kLogicalDescriptionPrefix,
             phys.InterfaceName);
    log->constant2 = log->constant2Second = 2;
    log->adapterCount = 1;
    log->conditionOk = phys.condition == TVX_CONDITION_OK ? 1 : 0;
    memset(log->MapPhysicalAdapters, 0, sizeof(log->MapPhysicalAdapters));
    log->MapPhysicalAdapters[0] = static_cast<uint8_t>(n);
    log->condition = phys.condition;
    log->status = phys.condition == TVX_CONDITION_OK ? 2 : phys.condition == TVX_CONDITION_FAILED ? 5 : 1;
    log->constant0 = 0;
    log->emptyText[0] = '\0';
    copy_fixed_text(log->busInfo, phys.busInfo);
    log->speed = phys.speedMbps;
    log->countedTextLength = 0;
    log->countedText[0] = '\0';

    InterfaceSnapshot snapshot;
    get_dynamic_interface_info_native_common(&phys, &snapshot, store.ipInterfaceCount,
                                             store.ipInterfaces);
    log->ipv4AddressType = 2;
    log->ipv6AddressType = 2;
    copy_fixed_text(log->ipv6Address, snapshot.ipv6Address);
    if (strcmp(snapshot.ipv6Address, "N/A") != 0)
        log->ipv6AddressType = snapshot.ipv6AddressType;
    copy_fixed_text(log->ipv4Address, snapshot.ipv4Address);
    if (snapshot.ipv4Address[0] != '\0')
        log->ipv4AddressType = snapshot.ipv4AddressType;
    copy_fixed_text(log->ipv4Netmask, snapshot.ipv4Netmask);
    copy_fixed_text(log->ipv4Broadcast, snapshot.ipv4Broadcast);
}

// Adapter n (1-based) of the list.
void iLoadPhysStruct(NicMibVars* store, int n, const HostListing& nic_list)
{
    IfPhys* phys = &store->phys[n - 1];
    agent_debug_log("tvxNic: iLoadPhysStruct() start:  statusRemap [%d]\n", statusRemap);
    reset_physical_record(phys, n);
    phys->mtu = get_mtu(nic_list, phys->InterfaceName);
    EthtoolInfo info;
    const int rc = get_ethtool_info_native_common(phys, &info);
    agent_debug_log("tvxNic: iLoadPhysStruct() after ethtool_info_native() function call, rc = %d ...\n", rc);
    if (rc == 0)
        take_driver_facts(phys, info);
    take_model_names(phys);
    if (rc != 0) {
        agent_debug_log("tvxNic: iLoadPhysStruct Failed\n");
        return;
    }
    take_link_facts(*store, n - 1, phys, info);
    phys->ifIndex = n;
    take_slot(phys);
    if (const int reported = evaluate_link_state(phys, info.link_status))
        pending_link_events.push_back({n - 1, reported});
    NicStats stats;
    if (vmw_get_stat_values_native_common(phys, &stats) == 0)
        store_nic_statistics(phys, stats);
    fill_logical_record(*store, *phys, n, &store->log[n - 1]);
    store->MapOverallCondition =
        fold_map_overall_condition(store->MapOverallCondition, phys->condition, phys->linkEverUp);
}

void roll_up_mib_condition(NicMibVars* store)
{
    int condition = TVX_CONDITION_OK;
    for (int i = 0; i < store->physCount; ++i)
        condition = fold_mib_condition(condition, store->phys[i].condition, store->phys[i].linkEverUp);
    store->MibCondition = condition;
    agent_debug_log("tvxNic2: tvxHostMibHealthStatusArray status for NIC is [%02d]...\n", condition);
}

void rebuild(NicMibVars* store, time_t now)
{
    agent_debug_log("tvxNic2: pStrGetNicMibVariables() start inside iTimeToRecache...\n");
    if (iTimeToRecache == 0)
        statusRemap = 1;
    refresh_addresses = 1;
    refresh_routes = 1;
    iTimeToRecache = now + kRebuildInterval;
    const NicListings listings = read_nic_listings();
    const HostListing& nic_list = listings[kNicList];
    if (reload_adapter_list) {
        reload_adapter_list = 0;
        statusRemap = 1;
        if (!read_adapter_list(store, nic_list))
            return;
    }
    refresh_ip_interfaces(listings, &store->ipInterfaces, &store->ipInterfaceCount);
    store->MapOverallCondition = TVX_CONDITION_OK;
    const int adapters = store->physCount;
    if (!nic_list.ran)
        agent_debug_log("get_mtu(): Unable to popen \n");
    for (int n = 1; n <= adapters; ++n)
        iLoadPhysStruct(store, n, nic_list);
    statusRemap = 0;
    store->physCount = store->logCount = adapters;
    roll_up_mib_condition(store);
    if (refresh_addresses) {
        updateIpAddrIfIndex(store->ipInterfaces, store->ipInterfaceCount, store->phys, store->physCount);
        refresh_addresses = 0;
    }
    if (refresh_routes) {
        rebuild_route_list(store, listings[kIpv4Routes]);
        refresh_routes = 0;
    }
}

}  // namespace

int InitLibTvxNic()
{
    if (library_initialized)
        return 0;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    const int rc = pthread_mutex_init(&mibvar_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (rc != 0)
        return -1;
    memset(&NicMibVars_store, 0, sizeof(NicMibVars_store));
    NicMibVars_store.MibCondition = TVX_CONDITION_OK;
    NicMibVars_store.MapOverallCondition = TVX_CONDITION_OK;
    pending_link_events.clear();
    reload_adapter_list = 1;
    store_initialized = 0;
    iNicProcFileCount = 0;
    iTimeToRecache = 0;
    statusRemap = 0;
    build_nic_pci_table();
    library_initialized = 1;
    return 0;
}

void DeinitLibTvxNic()
{
    if (!library_initialized)
        return;
    free_adapter_records(&NicMibVars_store);
    free(NicMibVars_store.ipInterfaces);
    free(NicMibVars_store.routes);
    memset(&NicMibVars_store, 0, sizeof(NicMibVars_store));
    free_nic_pci_table();
    pending_link_events.clear();
    store_initialized = 0;
    library_initialized = 0;
    pthread_mutex_destroy(&mibvar_mutex);
}

int lock_mibvar_mutex()
{
    if (!library_initialized && InitLibTvxNic() != 0) {
        agent_debug_log("ERROR: lock_mibvar_mutex(): tvxnic InitLibTvxNic failed %s,%d\n",
                        "tvxNic/data_access/tvxnic", __LINE__);
        return -1;
    }
    return pthread_mutex_lock(&mibvar_mutex);
}

int unlock_mibvar_mutex()
{
    return library_initialized ? pthread_mutex_unlock(&mibvar_mutex) : -1;
}

NicMibVars* iGetLogicalInfo()
{
    const time_t now = host_now();
    if (now >= iTimeToRecache)
        rebuild(&NicMibVars_store, now);
    return &NicMibVars_store;
}

NicMibVars* nic_store()
{
    return &NicMibVars_store;
}

int nic_store_initialized()
{
    return store_initialized;
}

std::vector<NicLinkEvent> take_nic_link_events()
{
    return std::exchange(pending_link_events, {});
}

int evaluate_link_state(IfPhys* phys, int link_status)
{
    if (!statusRemap) {
        phys->status = phys->state == 2 || phys->state == 4 ? phys->state : 1;
        return 0;
    }
    agent_debug_log("tvxNic:  inside statusRemap set;  checking for link status chg...\n");
    if (phys->linkEverUp == -1)
        phys->linkEverUp = link_status;
    else if (link_status == kLinkUp && phys->linkEverUp != 1)
        phys->linkEverUp = 1;
    if (phys->linkEverUp != 1) {
        phys->savedLinkStatus = phys->linkEverUp;
        phys->condition = phys->state = phys->status = TVX_CONDITION_OTHER;
        return 0;
    }
    int reported = 0;
    if (link_status != phys->savedLinkStatus) {
        const bool first_seen = phys->savedLinkStatus == kLinkNeverSeen;
        phys->savedLinkStatus = link_status;
        if (!first_seen) {
            reported = link_status;
            struct sysinfo info;
            if (sysinfo(&info) == 0)
                phys->lastChange = info.uptime;
        }
    }
    switch (phys->savedLinkStatus) {
    case kLinkUp:
        phys->condition = phys->state = phys->status = TVX_CONDITION_OK;
        break;
    case kLinkDown:
        phys->condition = phys->state = phys->status = TVX_CONDITION_FAILED;
        break;
    default:
        phys->condition = phys->state = phys->status = TVX_CONDITION_OTHER;
        phys->savedLinkStatus = kLinkUnknown;
        break;
    }
    return reported;
}
