#include "tvxFca/data_access/tvxfca.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/listing_snapshots.h"
#include "common/text_field.h"
#include "main/logging.h"
#include "platform/pci_inventory.h"
#include "platform/smbios.h"
#include "storage/storage_listings.h"
#include "tvxFca/data_access/fc_call_log.h"
#include "tvxFca/data_access/fc_inventory_child.h"
#include "tvxFca/data_access/fc_link_state.h"
#include "tvxFca/data_access/hba_api.h"

FcHbaEntry* FCHbaTbl = nullptr;
int FcHbaEntryCount = 0;
int FcAdapterCount = 0;
int FcFirstPass = 0;

namespace {

// Where each adapter's entries lie: its first entry and the entries of its
// other ports, in port order. An adapter is known in every inventory by its
// library and its name.
struct AdapterLayout {
    std::string libraryPath;
    std::string name;
    std::vector<int> entries;
    bool portsKnown;  // false while the adapter has not been read once
};
std::vector<AdapterLayout> g_adapter_layouts;
bool g_laid_out = false;  // a whole inventory has fixed the adapters
bool g_unwatched = false;  // see fc_adapters_unwatched()

pthread_mutex_t g_lock_fca_mutex = PTHREAD_MUTEX_INITIALIZER;
bool g_initialised = false;

// The inventory under way, and one that waits to be loaded.
std::unique_ptr<FcInventoryChild> g_refresh_child;
std::optional<FcInventory> g_refresh_waiting;

// ---- one adapter, from its record ------------------------------------------

std::string port_subject(const FcHbaEntry& entry)
{
    return "port " + std::to_string(entry.port.portIndex) + " of " + entry.adapter.adapterName;
}

// The adapter's name and handle into the entry; -1 when it did not open.
int openAdapter(FcHbaEntry& entry, const FcAdapterRecord& record)
{
    agent_debug_log("fcahc: openAdapter() start...\n");
    const char* name = record.name;
    if (strlen(name) >= sizeof(entry.adapter.adapterName))
        agent_debug_log("fcahc: adapter name of %zu characters kept as its first %zu: %s\n",
                        strlen(name), sizeof(entry.adapter.adapterName) - 1, name);
    copy_text_field(entry.adapter.adapterName, name);
    if (record.handle == HBA_HANDLE_INVALID) {
        agent_debug_log("fcahc: HBA_OpenAdapter() %s Failed()\n", name);
        fc_call_failed(record.libraryPath, "HBA_OpenAdapter", name, "no adapter handle");
        return -1;
    }
    fc_call_worked(record.libraryPath, "HBA_OpenAdapter", name);
    agent_debug_log("fcahc: adapterName is %s, hba_handle is 0x%x\n", name, record.handle);
    entry.adapter.adapterHandle = record.handle;
    return 0;
}

void closeAdapter()
{
    agent_debug_log("fcahc: closeAdapter() start...\n");
}

int getFcHbaData(FcHbaEntry& entry, const FcAdapterRecord& record)
{
    if (record.attributesStatus != HBA_STATUS_OK) {
        agent_debug_log("fcahc: HBA_GetAdapterAttributes() Failed\n");
        fc_call_failed(record.libraryPath, "HBA_GetAdapterAttributes", record.name,
                       status_text(record.attributesStatus));
        return -1;
    }
    fc_call_worked(record.libraryPath, "HBA_GetAdapterAttributes", record.name);
    agent_debug_log("fcahc: HBA_GetAdapterAttributes() Completed Successfully!\n");
    copy_adapter_attributes(record.attributes, &entry.adapter);
    return 0;
}

int getFcPortData(FcHbaEntry& entry, const FcAdapterReading& reading)
{
    const FcAdapterRecord& record = reading.adapter;
    const uint32_t index = entry.port.portIndex;
    const HBA_STATUS status =
        index < reading.ports.size() ? reading.ports[index].status : HBA_STATUS_ERROR_ILLEGAL_INDEX;
    if (status != HBA_STATUS_OK) {
        agent_debug_log("fcahc: HBA_GetAdapterPortAttributes() Failed!\n");
        fc_call_failed(record.libraryPath, "HBA_GetAdapterPortAttributes", port_subject(entry),
                       status_text(status));
        return -1;
    }
    fc_call_worked(record.libraryPath, "HBA_GetAdapterPortAttributes", port_subject(entry));
    agent_debug_log("fcahc: HBA_GetAdapterPortAttributes() Completed Successfully!\n");
    copy_port_attributes(reading.ports[index].attributes, &entry.port);
    agent_debug_log("fcahc: HBA_GetAdapterPortAttributes() PortState is [%d]\n",
                    static_cast<int>(entry.port.portState));
    return 0;
}

// The maker's extended attributes, when the adapter's library has the call.
void getTarskPCIInfo(FcHbaEntry& entry, const FcAdapterRecord& record)
{
    agent_debug_log("fcahc: librarypath from HBA_GetLibraryPath() is %s\n", record.libraryPath);
    agent_debug_log("fcahc: hba_Handle SNIA HBAAPI() is 0x%x  ;  vendor-specific handle is 0x%x\n",
                    entry.adapter.adapterHandle, record.vendorHandle);
    agent_debug_log("fcahc: Calling getTarskPCIInfo...\n");

    char reason[128];
    const bool present = record.extendedCall == FcExtendedCall::Made;
    if (!present)
        snprintf(reason, sizeof(reason), "unable to dlsym for %s", kTvxFcExtendedAttributesCall);
    else if (record.extendedStatus != HBA_STATUS_OK)
        snprintf(reason, sizeof(reason),
                 "fail to read adapter attribs, adapterHandle 0x%x, retStatus 0x%x",
                 record.vendorHandle, record.extendedStatus);
    if (!present || record.extendedStatus != HBA_STATUS_OK) {
        agent_debug_log("fcahc: tarsk access failed: %s", reason);
        fc_call_failed(record.libraryPath, kTvxFcExtendedAttributesCall, record.name,
                       present ? status_text(record.extendedStatus)
                               : "the library has no such entry point");
        return;  // tried again at the next update
    }
    agent_debug_log("fcahc: tarsk access success: %s", "pass");
    fc_call_worked(record.libraryPath, kTvxFcExtendedAttributesCall, record.name);
    copy_vendor_pci_info(record.extended, &entry.adapter);
    uint32_t slot = 0;
    if (pci_slot_for_device(entry.adapter.pciBus, entry.adapter.pciDevFn >> 3,
                            entry.adapter.pciDevFn & 7, &slot) == 0)
        entry.adapter.slot = slot;
    agent_debug_log("fcahc: Slotnum is [%d]\n", static_cast<int>(entry.adapter.slot));
    agent_debug_log("fcahc: TVXFC SubsystemID is [0x%08X]\n", entry.adapter.subsystemId);
}

void getPciSlotNum(FcHbaEntry& entry, const FcAdapterRecord& record)
{
    agent_debug_log("fcahc: getPciSlotNum for adapterNumber %d\n",
                    static_cast<int>(entry.adapter.adapterIndex));
    if (!entry.adapter.pciInfoRead)
        getTarskPCIInfo(entry, record);
}

// The firmware inventory's text for the adapter's bus and device replaces
// the adapter's own (cut to the entry's field). Only a PCI location that was
// read names the adapter: bus 0, device 0 of an unread one would find
// whatever the inventory has there.
void take_inventory_firmware(FcAdapterFields& adapter)
{
    if (!adapter.pciInfoRead)
        return;
    char version[128];
    copy_text_field(version, sizeof(version), adapter.firmwareVersion,
                    sizeof(adapter.firmwareVersion));
    firmware_version_for_device(adapter.pciBus, adapter.pciDevFn >> 3, version);
    copy_text_field(adapter.firmwareVersion, sizeof(adapter.firmwareVersion), version,
                    sizeof(version));
}

// ---- the layout -----------------------------------------------------------------

// The number of ports of an adapter that get entries: what it reports, at
// least one, at most kFcMaxPortsPerAdapter (a library that reports more is
// logged: no FC adapter has that many).
uint32_t ports_given_entries(const std::string& name, uint32_t reported)
{
    if (reported > kFcMaxPortsPerAdapter) {
        agent_syslog("fcahc: FC adapter %s reports %u ports, more than an FC adapter has: its "
                     "first %u are served\n",
                     name.c_str(), reported, kFcMaxPortsPerAdapter);
        return kFcMaxPortsPerAdapter;
    }
    return reported > 1 ? reported : 1;
}

// The entries an adapter gets when the table is laid out: one per port it
// reports now (its ports then known), one when it cannot be read.
AdapterLayout layout_for_adapter(const FcAdapterRecord& record, int first_entry)
{
    AdapterLayout layout{record.libraryPath, record.name, {first_entry}, false};
    if (record.handle == HBA_HANDLE_INVALID) {
        agent_debug_log("fcahc:updateTable:  openAdapter() for FcaEntry %zu Failed!\n",
                        g_adapter_layouts.size());
    } else if (record.attributesStatus != HBA_STATUS_OK) {
        agent_debug_log("fcahc:initTable:  getFcHbaData() for FcaEntry %zu Failed!\n",
                        g_adapter_layouts.size());
    } else {
        layout.portsKnown = true;
        const uint32_t ports = ports_given_entries(record.name, record.attributes.NumberOfPorts);
        for (uint32_t j = 1; j < ports; ++j)
            layout.entries.push_back(first_entry + static_cast<int>(j));
    }
    return layout;
}

// Fixes the adapters and lays the table out from the first whole
// inventory: adapters counted once, one entry per port.
void lay_out_table(const FcInventory& inventory)
{
    g_laid_out = true;
    if (!inventory.libraryListRead) {
        agent_debug_log("fcahc:init:  HBA_LoadLibrary() Failed!.\n");
        return;
    }
    agent_debug_log("fcahc:init:  HBA_LoadLibrary() SUCCESS!\n");
    FcAdapterCount = static_cast<int>(inventory.adapters.size());
    if (FcAdapterCount <= 0) {
        agent_debug_log("fcahc:init:  No FCA Entries Found!\n");
        agent_debug_log("fcahc:init: No FCA Entries Found!\n");
        return;
    }
    agent_debug_log("fcahc:init:  Found [%d] FCA Entries!\n", FcAdapterCount);
    int entries = 0;
    for (const FcAdapterReading& reading : inventory.adapters) {
        g_adapter_layouts.push_back(layout_for_adapter(reading.adapter, entries));
        entries += static_cast<int>(g_adapter_layouts.back().entries.size());
    }
    agent_debug_log("fcahc:init:  Total Adapters Found = [%d], Final Total FCA Entries Found = "
                    "[%d].\n",
                    FcAdapterCount, entries);
    agent_debug_log("fcahc:init:  Allocate Global FCHBA Table... \n");
    auto* table = static_cast<FcHbaEntry*>(calloc(static_cast<size_t>(entries), sizeof(FcHbaEntry)));
    if (!table) {
        agent_debug_log("fcahc:init:  Failed to allocate mem for FCHBA Table!\n");
        return;
    }
    for (int i = 0; i < entries; ++i)
        table[i].port.previousPortState = -1;
    FCHbaTbl = table;
    FcHbaEntryCount = entries;
    agent_debug_log("fcahc:init:  Successful allocating mem for FCHBA Table!\n");
}

// An adapter read for the first time after start-up gets an entry for each
// port it reports beyond its first, at the end of the table (entries never
// move: their rows are indexed by position). The ports count as known once
// the entries are there.
void add_port_entries(AdapterLayout& layout, uint32_t reported_ports)
{
    const uint32_t ports = ports_given_entries(layout.name, reported_ports);
    const size_t have = layout.entries.size();
    if (ports > have) {
        const size_t added = ports - have;
        auto* grown = static_cast<FcHbaEntry*>(
            realloc(FCHbaTbl, (static_cast<size_t>(FcHbaEntryCount) + added) * sizeof(FcHbaEntry)));
        if (!grown) {
            agent_syslog("fcahc: no memory for the other ports of FC adapter %s; tried again "
                         "at the next update\n",
                         layout.name.c_str());
            return;
        }
        FCHbaTbl = grown;
        for (size_t j = 0; j < added; ++j) {
            FcHbaEntry& entry = FCHbaTbl[FcHbaEntryCount];
            entry = FcHbaEntry{};
            entry.port.previousPortState = -1;
            layout.entries.push_back(FcHbaEntryCount++);
        }
        agent_syslog("fcahc: FC adapter %s could be read for the first time: its %u ports are "
                     "served from now on\n",
                     layout.name.c_str(), ports);
    }
    layout.portsKnown = true;
}

// The adapter's record in the inventory (each record names one adapter),
// or nullptr when the inventory has none.
const FcAdapterReading* reading_for(const AdapterLayout& layout, const FcInventory& inventory,
                                    std::vector<bool>& taken)
{
    for (size_t i = 0; i < inventory.adapters.size(); ++i) {
        const FcAdapterRecord& record = inventory.adapters[i].adapter;
        if (!taken[i] && layout.libraryPath == record.libraryPath && layout.name == record.name) {
            taken[i] = true;
            return &inventory.adapters[i];
        }
    }
    return nullptr;
}

// ---- one update of an adapter's entries -------------------------------------------

// The adapter's entries cannot be read: each port counts as unread.
void mark_ports_unread(const AdapterLayout& layout)
{
    for (int position : layout.entries)
        FCHbaTbl[position].port.portStateRead = 0;
}

void update_adapter(int index, const FcAdapterReading* reading)
{
    AdapterLayout& layout = g_adapter_layouts[static_cast<size_t>(index)];
    FcHbaEntry* first = &FCHbaTbl[layout.entries[0]];
    first->adapter.adapterIndex = static_cast<uint32_t>(index);
    if (!reading || openAdapter(*first, reading->adapter) != 0) {
        agent_debug_log("fcahc:updateFcHbaTable:  openAdapter() for FcaEntry %d Failed!\n", index);
        mark_ports_unread(layout);
        return;
    }
    const FcAdapterRecord& record = reading->adapter;
    agent_debug_log("fcahc:update:  getFcHbaData()...\n");
    if (getFcHbaData(*first, record) != 0) {
        agent_debug_log("fcahc:update:  getFcHbaData() for FcaEntry %d Failed!\n", index);
        closeAdapter();
        mark_ports_unread(layout);
        return;
    }
    if (!layout.portsKnown) {
        // The table may move: nothing of it is held across the call.
        add_port_entries(layout, first->adapter.numberOfPorts);
        first = &FCHbaTbl[layout.entries[0]];
    }
    getPciSlotNum(*first, record);
    take_inventory_firmware(first->adapter);
    agent_debug_log("fcahc:update:  Adapter [%d] has [%d] ports...\n", index,
                    static_cast<int>(first->adapter.numberOfPorts));

    const size_t entry_count = layout.entries.size();
    uint32_t ports = first->adapter.numberOfPorts;
    if (ports > entry_count) {
        agent_debug_log("fcahc:update:  Adapter [%d] reports [%u] ports, [%zu] since start-up: "
                        "the others are not read\n",
                        index, ports, entry_count);
        ports = static_cast<uint32_t>(entry_count);
    }
    // Every entry carries its adapter's data; the port's own fields stay
    // with its entry (a port that cannot be read keeps what it had, and a
    // port the adapter no longer reports counts as unread).
    for (size_t j = 1; j < entry_count; ++j)
        FCHbaTbl[layout.entries[j]].adapter = first->adapter;
    for (size_t j = 0; j < entry_count; ++j) {
        FcHbaEntry& entry = FCHbaTbl[layout.entries[j]];
        entry.port.portIndex = static_cast<uint32_t>(j);
        if (FcFirstPass == 1)
            entry.port.previousPortState = -1;
        entry.port.portStateRead = 0;
        if (j >= ports)
            continue;
        agent_debug_log("fcahc:update:  getFcPortData()...\n");
        if (getFcPortData(entry, *reading) != 0) {
            agent_debug_log("fcahc:update: getFcPortData() for FcaEntry %d PortIndex %d Failed!\n",
                            index, static_cast<int>(j));
            continue;
        }
        entry.port.portStateRead = 1;
        agent_debug_log("fcahc:update:  === print FcHba Data ===\n");
        dump_fc_hba_entry(entry);
    }
    closeAdapter();
}

// What the front end reported in the child, and how the inventory ended,
// reported as the agent's own.
void report_inventory(const FcInventory& inventory)
{
    for (const FcCallNote& failed : inventory.failedCalls)
        fc_call_failed(failed.libraryPath, failed.call, failed.subject, failed.detail);
    if (inventory.complete) {
        fc_inventory_completed();
    } else if (!inventory.stopped) {
        const FcCallNote none;
        const FcCallNote& call = inventory.lastCallStarted ? *inventory.lastCallStarted : none;
        fc_inventory_failed(call.libraryPath, call.call, call.subject, inventory.failure);
    }
}

void check_OS_FC_link()
{
    agent_debug_log("fcahc:  check_OS_FC_link() start.\n");
    const ListingSnapshot adapters = listing_snapshot(kStorageAdapterListCommand);
    if (!adapters->ran) {
        agent_debug_log("fcahc: check_OS_FC_link Unable to popen \n");
        return;
    }
    agent_debug_log("fcahc: check_OS_FC_link: popen success!\n");
    for (const std::string& line : adapters->lines)
        if (is_os_fc_link_line(line))
            apply_os_fc_link_line(line, FCHbaTbl, FcHbaEntryCount);
}

// Where `needle` occurs in `haystack`, for the trace; nullptr when it does not.
const void* found_at(std::string_view haystack, std::string_view needle)
{
    const size_t at = haystack.find(needle);
    return at == std::string_view::npos ? nullptr : haystack.data() + at;
}

// A view's length and characters for "%.*s".
int text_length(std::string_view text)
{
    return static_cast<int>(text.size());
}
const char* text_of(std::string_view text)
{
    return text.empty() ? "" : text.data();
}

}  // namespace

// ---- the rules ----------------------------------------------------------------------

std::string cleaned_attribute_text(const char* field, size_t size)
{
    std::string_view text(field, strnlen(field, size));
    size_t keep = text.size();
    while (keep > 0 && !(text[keep - 1] >= 0x21 && text[keep - 1] <= 0x7D))
        --keep;
    std::string cleaned;
    cleaned.reserve(keep);
    for (size_t i = 0; i < keep; ++i)
        if (!(text[i] == ' ' && !cleaned.empty() && cleaned.back() == ' '))
            cleaned.push_back(text[i]);
    return cleaned;
}

std::string wwn_text(const HBA_WWN& wwn)
{
    char text[2 * sizeof(wwn.wwn) + 1];
    for (size_t i = 0; i < sizeof(wwn.wwn); ++i)
        snprintf(text + 2 * i, 3, "%02x", wwn.wwn[i]);
    return text;
}

void copy_adapter_attributes(const HBA_ADAPTERATTRIBUTES& attributes, FcAdapterFields* adapter)
{
    copy_text_field(adapter->manufacturer,
                    cleaned_attribute_text(attributes.Manufacturer, sizeof(attributes.Manufacturer)));
    copy_text_field(adapter->serialNumber,
                    cleaned_attribute_text(attributes.SerialNumber, sizeof(attributes.SerialNumber)));
    copy_text_field(adapter->model, sizeof(adapter->model), attributes.Model,
                    sizeof(attributes.Model));
    adapter->nodeWwn = attributes.NodeWWN;
    copy_text_field(adapter->nodeWwnText, wwn_text(attributes.NodeWWN));
    copy_text_field(adapter->driverVersion, sizeof(adapter->driverVersion), attributes.DriverVersion,
                    sizeof(attributes.DriverVersion));
    copy_text_field(adapter->optionRomVersion,
                    cleaned_attribute_text(attributes.OptionROMVersion,
                                           sizeof(attributes.OptionROMVersion)));
    copy_text_field(adapter->firmwareVersion,
                    cleaned_attribute_text(attributes.FirmwareVersion,
                                           sizeof(attributes.FirmwareVersion)));
    adapter->numberOfPorts = attributes.NumberOfPorts;
    copy_text_field(adapter->driverName, sizeof(adapter->driverName), attributes.DriverName,
                    sizeof(attributes.DriverName));
}

void copy_port_attributes(const HBA_PORTATTRIBUTES& attributes, FcPortFields* port)
{
    port->portWwn = attributes.PortWWN;
    copy_text_field(port->portWwnText, wwn_text(attributes.PortWWN));
    port->portState = attributes.PortState;
}

void copy_vendor_pci_info(const TvxFcAdapterAttributes2& extended, FcAdapterFields* adapter)
{
    adapter->pciInfoRead = 1;
    adapter->subsystemId = extended.subsystemId;
    adapter->pciBus = extended.pciBus;
    adapter->pciDevFn = extended.pciDevFn;
    adapter->pciDomain = extended.pciDomain == 255 ? 0 : extended.pciDomain;
}

bool apply_os_fc_link_line(std::string_view line, FcHbaEntry* entries, int count)
{
    OsFcLink link;
    if (!read_os_fc_link_line(line, &link))
        return false;
    agent_debug_log("fcahc:  pret from colon char search is [%p]\n", found_at(link.uid, ":"));
    agent_debug_log("fcahc:  Scanned hbaname [%.*s]  driver [%.*s]  linkstat [%.*s]  uid [%.*s] "
                    "cwwn [%.*s]\n",
                    text_length(link.adapter), text_of(link.adapter), text_length(link.driver),
                    text_of(link.driver), text_length(link.link_state), text_of(link.link_state),
                    text_length(link.uid), text_of(link.uid), text_length(link.wwn_key),
                    text_of(link.wwn_key));
    if (link.wwn_key.empty())
        return false;  // a UID without a port WWN names no port
    for (int i = 0; i < count; ++i) {
        FcHbaEntry& entry = entries[i];
        const std::string_view driver(entry.adapter.driverName,
                                      strnlen(entry.adapter.driverName,
                                              sizeof(entry.adapter.driverName)));
        const std::string_view wwpn(entry.port.portWwnText,
                                    strnlen(entry.port.portWwnText, sizeof(entry.port.portWwnText)));
        agent_debug_log("fcahc:  Tarsk drivername [%.*s]  and WWPN [%.*s]\n", text_length(driver),
                        text_of(driver), text_length(wwpn), text_of(wwpn));
        agent_debug_log("fcahc:  pret from driver compare is [%p]\n", found_at(link.driver, driver));
        agent_debug_log("fcahc:  pret from WWPN-cwnn compare is [%p]\n",
                        found_at(wwpn, link.wwn_key));
        if (!os_fc_link_matches(link, driver, wwpn))
            continue;
        agent_debug_log("fcahc: check_OS_FC_link: Found matching WWN in OSFCLink output!\n");
        agent_debug_log("fcahc:  check_OS_FC_link: Tarsk reports port state [%d]\n",
                        static_cast<int>(entry.port.portState));
        entry.port.portState =
            os_fc_corrected_port_state(entry.port.portState, os_fc_link_is_up(link.link_state));
        return true;
    }
    return false;
}

// ---- the table ----------------------------------------------------------------------

void dump_fc_hba_entry(const FcHbaEntry& entry)
{
    const FcAdapterFields& adapter = entry.adapter;
    agent_debug_log("fcahc: ===============================\n");
    agent_debug_log("fcahc: Subystem ID:        0x%08X\n", adapter.subsystemId);
    agent_debug_log("fcahc: Adapter WWN:        %s\n", adapter.nodeWwnText);
    agent_debug_log("fcahc: Manufacturer:       %s\n", adapter.manufacturer);
    agent_debug_log("fcahc: Serial Number:      %s\n", adapter.serialNumber);
    agent_debug_log("fcahc: Model:              %s\n", adapter.model);
    agent_debug_log("fcahc: Model Description:  %s\n", adapter.modelName);
    agent_debug_log("fcahc: Driver Name:        %s\n", adapter.driverName);
    agent_debug_log("fcahc: Driver Version:     %s\n", adapter.driverVersion);
    agent_debug_log("fcahc: FW Version:         %s\n", adapter.firmwareVersion);
    agent_debug_log("fcahc: OptionROM Version:  %s\n", adapter.optionRomVersion);
    agent_debug_log("fcahc: Port Number:        %d\n", static_cast<int>(entry.port.portIndex));
    agent_debug_log("fcahc: Port WWN:           %s\n", entry.port.portWwnText);
    agent_debug_log("fcahc: Port State:         %d\n", static_cast<int>(entry.port.portState));
}

void tvxFca_init()
{
    FCHbaTbl = nullptr;
    FcHbaEntryCount = 0;
    FcAdapterCount = 0;
    FcFirstPass = 1;
    g_initialised = true;

    agent_debug_log("fcahc:tvxFca_init:  Calling HBA_LoadLibrary()...\n");
    FcInventory inventory = take_fc_inventory_now();
    if (inventory.complete)
        lay_out_table(inventory);
    g_refresh_waiting = std::move(inventory);  // the table's first load reads it
}

void updateFcHbaTable(const FcInventory& inventory)
{
    report_inventory(inventory);
    g_unwatched = !inventory.complete || inventory.everyLibraryUnusable;
    if (!g_laid_out && inventory.complete)
        lay_out_table(inventory);
    if (!FCHbaTbl || FcHbaEntryCount <= 0)
        return;
    std::vector<bool> taken(inventory.adapters.size());
    for (int i = 0; i < FcAdapterCount; ++i)
        update_adapter(i, reading_for(g_adapter_layouts[static_cast<size_t>(i)], inventory, taken));
    check_OS_FC_link();
}

bool fc_adapters_unwatched()
{
    return g_unwatched;
}

void tvxFca_deinit()
{
    agent_debug_log("fcahc:tvxFca_deinit:  HBA_FreeLibrary()...\n");
    g_refresh_child.reset();  // a child still running is killed
    g_refresh_waiting.reset();
    if (FCHbaTbl && FcHbaEntryCount > 0)
        agent_debug_log("fcahc:  tvxFca_deinit():  Freeing global FCHbaTbl...\n");
    free(FCHbaTbl);
    FCHbaTbl = nullptr;
    FcHbaEntryCount = 0;
    FcAdapterCount = 0;
    FcFirstPass = 0;
    g_adapter_layouts.clear();
    g_laid_out = false;
    g_unwatched = false;
    forget_fc_call_failures();
    g_initialised = false;
}

// ---- refreshes ----------------------------------------------------------------------

void fc_refresh_start()
{
    // Adapters are counted once: a host whose first whole inventory found
    // none has nothing to refresh.
    if (g_refresh_child || g_refresh_waiting || (g_laid_out && !FCHbaTbl))
        return;
    g_refresh_child = std::make_unique<FcInventoryChild>();
    g_refresh_child->start();
    fc_refresh_ready();  // an inventory taken in process is there at once
}

bool fc_refresh_ready()
{
    if (g_refresh_child && g_refresh_child->advance()) {
        g_refresh_waiting = g_refresh_child->take();
        g_refresh_child.reset();
    }
    return g_refresh_waiting.has_value();
}

int fc_refresh_fd()
{
    return g_refresh_child ? g_refresh_child->output_fd() : -1;
}

std::optional<FcInventory> fc_refresh_take()
{
    if (!g_refresh_waiting) {
        fc_refresh_start();
        if (g_refresh_child)
            g_refresh_child->wait();
        fc_refresh_ready();
    }
    std::optional<FcInventory> inventory = std::move(g_refresh_waiting);
    g_refresh_waiting.reset();
    return inventory;
}

int lock_fca_mutex()
{
    if (!g_initialised)
        return -1;
    return pthread_mutex_trylock(&g_lock_fca_mutex) == 0 ? 0 : -1;
}

void unlock_fca_mutex()
{
    pthread_mutex_unlock(&g_lock_fca_mutex);
}
