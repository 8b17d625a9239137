#include "tvxFca/data_access/tvxfca.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/listing_snapshots.h"
#include "common/text_field.h"
#include "host/library.h"
#include "main/logging.h"
#include "platform/pci_inventory.h"
#include "platform/smbios.h"
#include "storage/storage_listings.h"
#include "tvxFca/data_access/fc_call_log.h"
#include "tvxFca/data_access/fc_link_state.h"
#include "tvxFca/data_access/hba_api.h"

FcHbaEntry* FCHbaTbl = nullptr;
int FcHbaEntryCount = 0;
int FcAdapterCount = 0;
int FcFirstPass = 0;

namespace {

// Real adapters have a handful of ports; a library that reports more than
// this for one adapter gets this many entries for it.
constexpr uint32_t kMaxPortsPerAdapter = 64;

// Where each adapter's entries lie: its first entry and the entries of its
// other ports, in port order.
struct AdapterLayout {
    std::vector<int> entries;
    bool portsKnown;  // false while the adapter has not been read once
};
AdapterLayout g_adapter_layouts[kHbaMaxAdapters];

pthread_mutex_t g_lock_fca_mutex = PTHREAD_MUTEX_INITIALIZER;
bool g_initialised = false;

// ---- one adapter ------------------------------------------------------------

// The path of the library that owns the adapter, for failure reports.
std::string library_path_of(const FcAdapterFields& adapter)
{
    HbaLibraryPath path{};
    HBA_HANDLE vendor_handle = 0;
    HBA_GetLibraryPath(adapter.adapterIndex, &path, &vendor_handle);
    return path.path;
}

std::string port_subject(const FcHbaEntry& entry)
{
    return "port " + std::to_string(entry.port.portIndex) + " of " + entry.adapter.adapterName;
}

int openAdapter(FcHbaEntry& entry)
{
    agent_debug_log("fcahc: openAdapter() start...\n");
    char name[sizeof(HbaAdapterName::name)] = "";
    if (HBA_GetAdapterName(entry.adapter.adapterIndex, name) != HBA_STATUS_OK) {
        agent_debug_log("fcahc: HBA_GetAdapterName() Failed\n");
        return -1;
    }
    if (strlen(name) >= sizeof(entry.adapter.adapterName))
        agent_debug_log("fcahc: adapter name of %zu characters kept as its first %zu: %s\n",
                        strlen(name), sizeof(entry.adapter.adapterName) - 1, name);
    copy_text_field(entry.adapter.adapterName, name);
    // Opened by its whole name: the entry's field may hold less of it.
    const HBA_HANDLE handle = HBA_OpenAdapter(name);
    if (handle == HBA_HANDLE_INVALID) {
        agent_debug_log("fcahc: HBA_OpenAdapter() %s Failed()\n", name);
        fc_call_failed(library_path_of(entry.adapter), "HBA_OpenAdapter", name, "no adapter handle");
        return -1;
    }
    fc_call_worked(library_path_of(entry.adapter), "HBA_OpenAdapter", name);
    agent_debug_log("fcahc: adapterName is %s, hba_handle is 0x%x\n", name, handle);
    entry.adapter.adapterHandle = handle;
    return 0;
}

void closeAdapter(HBA_HANDLE handle)
{
    agent_debug_log("fcahc: closeAdapter() start...\n");
    HBA_CloseAdapter(handle);
}

int getFcHbaData(FcHbaEntry& entry)
{
    HBA_ADAPTERATTRIBUTES attributes{};
    const HBA_STATUS status = HBA_GetAdapterAttributes(entry.adapter.adapterHandle, &attributes);
    if (status != HBA_STATUS_OK) {
        agent_debug_log("fcahc: HBA_GetAdapterAttributes() Failed\n");
        fc_call_failed(library_path_of(entry.adapter), "HBA_GetAdapterAttributes",
                       entry.adapter.adapterName, status_text(status));
        return -1;
    }
    fc_call_worked(library_path_of(entry.adapter), "HBA_GetAdapterAttributes",
                   entry.adapter.adapterName);
    agent_debug_log("fcahc: HBA_GetAdapterAttributes() Completed Successfully!\n");
    copy_adapter_attributes(attributes, &entry.adapter);
    return 0;
}

int getFcPortData(FcHbaEntry& entry)
{
    HBA_PORTATTRIBUTES attributes{};
    const HBA_STATUS status = HBA_GetAdapterPortAttributes(entry.adapter.adapterHandle,
                                                           entry.port.portIndex, &attributes);
    if (status != HBA_STATUS_OK) {
        agent_debug_log("fcahc: HBA_GetAdapterPortAttributes() Failed!\n");
        fc_call_failed(library_path_of(entry.adapter), "HBA_GetAdapterPortAttributes",
                       port_subject(entry), status_text(status));
        return -1;
    }
    fc_call_worked(library_path_of(entry.adapter), "HBA_GetAdapterPortAttributes",
                   port_subject(entry));
    agent_debug_log("fcahc: HBA_GetAdapterPortAttributes() Completed Successfully!\n");
    copy_port_attributes(attributes, &entry.port);
    agent_debug_log("fcahc: HBA_GetAdapterPortAttributes() PortState is [%d]\n",
                    static_cast<int>(entry.port.portState));
    return 0;
}

// The maker's extended attributes, when the adapter's library has the call.
void getTarskPCIInfo(FcHbaEntry& entry)
{
    HbaLibraryPath path{};
    HBA_HANDLE vendor_handle = 0;
    void* library = HBA_GetLibraryPath(entry.adapter.adapterIndex, &path, &vendor_handle);
    agent_debug_log("fcahc: librarypath from HBA_GetLibraryPath() is %s\n", path.path);
    agent_debug_log("fcahc: hba_Handle SNIA HBAAPI() is 0x%x  ;  vendor-specific handle is 0x%x\n",
                    entry.adapter.adapterHandle, vendor_handle);
    agent_debug_log("fcahc: Calling getTarskPCIInfo...\n");

    char reason[128];
    auto* read_extended = library ? reinterpret_cast<TvxFcGetAdapterAttributes2Func>(
                                        host_library_symbol(library, kTvxFcExtendedAttributesCall))
                                  : nullptr;
    TvxFcAdapterAttributes2 extended{};
    HBA_STATUS status = HBA_STATUS_ERROR;
    if (!read_extended)
        snprintf(reason, sizeof(reason), "unable to dlsym for %s", kTvxFcExtendedAttributesCall);
    else if ((status = read_extended(vendor_handle, &extended)) != HBA_STATUS_OK)
        snprintf(reason, sizeof(reason),
                 "fail to read adapter attribs, adapterHandle 0x%x, retStatus 0x%x", vendor_handle,
                 status);
    if (!read_extended || status != HBA_STATUS_OK) {
        agent_debug_log("fcahc: tarsk access failed: %s", reason);
        fc_call_failed(path.path, kTvxFcExtendedAttributesCall, entry.adapter.adapterName,
                       read_extended ? status_text(status) : "the library has no such entry point");
        return;  // tried again at the next update
    }
    agent_debug_log("fcahc: tarsk access success: %s", "pass");
    fc_call_worked(path.path, kTvxFcExtendedAttributesCall, entry.adapter.adapterName);
    copy_vendor_pci_info(extended, &entry.adapter);
    uint32_t slot = 0;
    if (pci_slot_for_device(entry.adapter.pciBus, entry.adapter.pciDevFn >> 3,
                            entry.adapter.pciDevFn & 7, &slot) == 0)
        entry.adapter.slot = slot;
    agent_debug_log("fcahc: Slotnum is [%d]\n", static_cast<int>(entry.adapter.slot));
    agent_debug_log("fcahc: TVXFC SubsystemID is [0x%08X]\n", entry.adapter.subsystemId);
}

void getPciSlotNum(FcHbaEntry& entry)
{
    agent_debug_log("fcahc: getPciSlotNum for adapterNumber %d\n",
                    static_cast<int>(entry.adapter.adapterIndex));
    if (!entry.adapter.pciInfoRead)
        getTarskPCIInfo(entry);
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

// ---- start-up -------------------------------------------------------------------

// The number of ports of an adapter that get entries: what it reports, at
// least one, at most kMaxPortsPerAdapter (logged).
uint32_t ports_given_entries(int index, uint32_t reported)
{
    if (reported > kMaxPortsPerAdapter) {
        agent_debug_log("fcahc:init:  Adapter [%d] reports [%u] ports; its first %u get "
                        "entries\n",
                        index, reported, kMaxPortsPerAdapter);
        return kMaxPortsPerAdapter;
    }
    return reported > 1 ? reported : 1;
}

// The entries adapter `index` gets at start-up: one per port it reports
// now (its ports then known), one when it cannot be read.
AdapterLayout layout_for_adapter(int index, int first_entry)
{
    FcHbaEntry scratch{};
    scratch.adapter.adapterIndex = static_cast<uint32_t>(index);
    if (openAdapter(scratch) != 0) {
        agent_debug_log("fcahc:updateTable:  openAdapter() for FcaEntry %d Failed!\n", index);
        return {{first_entry}, false};
    }
    AdapterLayout layout{{first_entry}, false};
    if (getFcHbaData(scratch) != 0) {
        agent_debug_log("fcahc:initTable:  getFcHbaData() for FcaEntry %d Failed!\n", index);
    } else {
        layout.portsKnown = true;
        const uint32_t ports = ports_given_entries(index, scratch.adapter.numberOfPorts);
        for (uint32_t j = 1; j < ports; ++j)
            layout.entries.push_back(first_entry + static_cast<int>(j));
    }
    closeAdapter(scratch.adapter.adapterHandle);
    return layout;
}

int fc_count_entries()
{
    FcAdapterCount = static_cast<int>(HBA_GetNumberOfAdapters());
    if (FcAdapterCount <= 0) {
        agent_debug_log("fcahc:init:  No FCA Entries Found!\n");
        return 0;
    }
    agent_debug_log("fcahc:init:  Found [%d] FCA Entries!\n", FcAdapterCount);
    int entries = 0;
    for (int i = 0; i < FcAdapterCount; ++i) {
        g_adapter_layouts[i] = layout_for_adapter(i, entries);
        entries += static_cast<int>(g_adapter_layouts[i].entries.size());
    }
    agent_debug_log("fcahc:init:  Total Adapters Found = [%d], Final Total FCA Entries Found = "
                    "[%d].\n",
                    FcAdapterCount, entries);
    return entries;
}

// An adapter read for the first time after start-up gets an entry for each
// port it reports beyond its first, at the end of the table (entries never
// move: their rows are indexed by position). The ports count as known once
// the entries are there.
void add_port_entries(int index, uint32_t reported_ports, const std::string& name)
{
    AdapterLayout& layout = g_adapter_layouts[index];
    const uint32_t ports = ports_given_entries(index, reported_ports);
    const size_t have = layout.entries.size();
    if (ports > have) {
        const size_t added = ports - have;
        auto* grown = static_cast<FcHbaEntry*>(
            realloc(FCHbaTbl, (static_cast<size_t>(FcHbaEntryCount) + added) * sizeof(FcHbaEntry)));
        if (!grown) {
            agent_syslog("fcahc: no memory for the other ports of FC adapter %s; tried again "
                         "at the next update\n",
                         name.c_str());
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
                     name.c_str(), ports);
    }
    layout.portsKnown = true;
}

// ---- one update of an adapter's entries -------------------------------------------

// The adapter's entries cannot be read: each port counts as unread.
void mark_ports_unread(const AdapterLayout& layout)
{
    for (int position : layout.entries)
        FCHbaTbl[position].port.portStateRead = 0;
}

void update_adapter(int index)
{
    const AdapterLayout& layout = g_adapter_layouts[index];
    FcHbaEntry* first = &FCHbaTbl[layout.entries[0]];
    first->adapter.adapterIndex = static_cast<uint32_t>(index);
    if (openAdapter(*first) != 0) {
        agent_debug_log("fcahc:updateFcHbaTable:  openAdapter() for FcaEntry %d Failed!\n", index);
        mark_ports_unread(layout);
        return;
    }
    agent_debug_log("fcahc:update:  getFcHbaData()...\n");
    if (getFcHbaData(*first) != 0) {
        agent_debug_log("fcahc:update:  getFcHbaData() for FcaEntry %d Failed!\n", index);
        closeAdapter(first->adapter.adapterHandle);
        mark_ports_unread(layout);
        return;
    }
    if (!layout.portsKnown) {
        // The table may move: nothing of it is held across the call.
        add_port_entries(index, first->adapter.numberOfPorts, first->adapter.adapterName);
        first = &FCHbaTbl[layout.entries[0]];
    }
    getPciSlotNum(*first);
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
        if (getFcPortData(entry) != 0) {
            agent_debug_log("fcahc:update: getFcPortData() for FcaEntry %d PortIndex %d Failed!\n",
                            index, static_cast<int>(j));
            continue;
        }
        entry.port.portStateRead = 1;
        agent_debug_log("fcahc:update:  === print FcHba Data ===\n");
        dump_fc_hba_entry(entry);
    }
    closeAdapter(first->adapter.adapterHandle);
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
    if (HBA_LoadLibrary() != HBA_STATUS_OK) {
        agent_debug_log("fcahc:init:  HBA_LoadLibrary() Failed!.\n");
        return;
    }
    agent_debug_log("fcahc:init:  HBA_LoadLibrary() SUCCESS!\n");

    const int entries = fc_count_entries();
    if (entries < 1) {
        agent_debug_log("fcahc:init: No FCA Entries Found!\n");
        return;
    }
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

void updateFcHbaTable()
{
    if (!FCHbaTbl || FcHbaEntryCount <= 0)
        return;
    for (int i = 0; i < FcAdapterCount; ++i)
        update_adapter(i);
    check_OS_FC_link();
}

void tvxFca_deinit()
{
    agent_debug_log("fcahc:tvxFca_deinit:  HBA_FreeLibrary()...\n");
    HBA_FreeLibrary();
    if (FCHbaTbl && FcHbaEntryCount > 0)
        agent_debug_log("fcahc:  tvxFca_deinit():  Freeing global FCHbaTbl...\n");
    free(FCHbaTbl);
    FCHbaTbl = nullptr;
    FcHbaEntryCount = 0;
    FcAdapterCount = 0;
    FcFirstPass = 0;
    for (AdapterLayout& layout : g_adapter_layouts)
        layout = {};
    g_initialised = false;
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
