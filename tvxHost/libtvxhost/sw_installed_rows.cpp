#include "tvxHost/libtvxhost/sw_installed_rows.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "common/host_lines.h"
#include "common/text_field.h"
#include "common/text_scan.h"
#include "host/command.h"
#include "main/logging.h"
#include "tvxHost/libtvxhost/sw_installed.h"

namespace {

constexpr int64_t kTypeDeviceDriver = 3;
constexpr int64_t kTypeApplication = 4;

// tvxHoSwVer status and type values.
constexpr int64_t kSwVerStatusDefault = 1;
constexpr int64_t kSwVerStatusMaker = 2;
constexpr int64_t kSwVerStatusOtherVendor = 3;
constexpr int64_t kSwVerTypeDefault = 2;

constexpr char kModuleListCommand[] = "localcli system module list";

// Components the maker's table leaves out, by a part of their name.
constexpr const char* kExcludedNameParts[] = {"Cisco",      "Micron",           "dell",
                                              "Solarflare", "Broadcom-lsi-msg", "lenovo"};

bool contains(const char* text, const char* part)
{
    return strstr(text, part) != nullptr;
}

bool excluded_from_swver(const char* name)
{
    for (const char* part : kExcludedNameParts)
        if (contains(name, part))
            return true;
    return false;
}

int64_t installed_type(const SoftwareComponent& component)
{
    if (!is_maker_vendor(component.vendor))
        return kTypeDeviceDriver;
    if (contains(component.name, "zog") || contains(component.name, "qdx"))
        return kTypeApplication;
    if (contains(component.name, "mpx") || contains(component.name, "vlk"))
        return kTypeDeviceDriver;
    return kTypeApplication;
}

// Type and install location by vendor and name.
void classify_swver_row(const SoftwareComponent& component, SwVerEntry* entry)
{
    const char* name = component.name;
    const auto place = [entry](int64_t type, const char* location) {
        entry->tvxHoSwVerType = type;
        copy_text_field(entry->tvxHoSwVerLocation, location);
    };
    if (!is_maker_vendor(component.vendor)) {
        if (contains(name, "plugin") || contains(name, "libelxima"))
            place(5, "/usr/lib64/vmware");
        else
            place(2, "/usr/lib/vmware/vmkmod");
        return;
    }
    entry->tvxHoSwVerStatus = kSwVerStatusMaker;
    if (contains(name, "zogd") || contains(name, "qdx"))
        place(3, "/opt");
    else if (contains(name, "mpx") || contains(name, "vlk"))
        place(2, "/usr/lib/vmware/vmkmod");
    else
        place(5, "/opt");
}

void fill_swver_row(const SoftwareComponent& component, SwVerEntry* entry)
{
    entry->tvxHoSwVerStatus = kSwVerStatusOtherVendor;
    copy_text_field(entry->tvxHoSwVerName, component.name);
    agent_debug_log("tvxHoSwVerTbl: Name[%s], length[%d] \n", entry->tvxHoSwVerName,
                    static_cast<int>(strlen(entry->tvxHoSwVerName)));
    copy_text_field(entry->tvxHoSwVerVersion, component.version);
    copy_text_field(entry->tvxHoSwVerDescription, component.summary);
    agent_debug_log("tvxHoSwVerTbl: version is [%s]\n", entry->tvxHoSwVerVersion);
    agent_debug_log("tvxHoSwVerTbl: releaseDate is [%s]\n", component.releaseDate);
    release_date_to_date_and_time(component.releaseDate, entry->tvxHoSwVerDate);
    classify_swver_row(component, entry);
}

// The first row of each name (rows are visited in index order).
using RowsByName = std::unordered_map<std::string_view, SwVerEntry*>;

// Components that are loaded kernel modules count as the maker's: the first
// row whose name is a module's name exactly.
void mark_loaded_modules(netsnmp_container* container)
{
    LineReader reader = LineReader::command(kModuleListCommand);
    if (!reader.is_open()) {
        agent_debug_log("swver: swver_table_container_load: Unable to popen \n");
        return;
    }
    RowsByName rows_by_name;
    CONTAINER_FOR_EACH(
        container,
        [](void* row, void* map) {
            auto* entry = static_cast<SwVerEntry*>(row);
            static_cast<RowsByName*>(map)->emplace(entry->tvxHoSwVerName, entry);
        },
        &rows_by_name);

    CutLines lines(reader, LineReader::kDefaultLineMax);
    std::string_view line;
    while (lines.next(line)) {
        const auto found = rows_by_name.find(next_word(line));
        if (found != rows_by_name.end()) {
            found->second->tvxHoSwVerStatus = kSwVerStatusMaker;
            found->second->tvxHoSwVerType = kSwVerTypeDefault;
        }
    }
}

}  // namespace

HrSWInstalledEntry* hrSWInstalledTable_createEntry(netsnmp_container* /*container*/,
                                                   int64_t index)
{
    auto* entry = allocate_row_entry<HrSWInstalledEntry>();
    if (!entry)
        return nullptr;
    set_row_index(entry->row, {static_cast<oid>(index)});
    entry->hrSWInstalledIndex = index;
    entry->hrSWInstalledType = kTypeApplication;
    return entry;
}

int hrSWInst(netsnmp_container* container)
{
    if (lock_swtbl_mutex() != 0) {
        agent_debug_log("hrSWInst: lock_swtbl_mutex() returned ERROR.\n");
        return -1;
    }
    int count = 0;
    const SoftwareComponent* components = get_software_installed_table(&count);
    for (int i = 0; i < count; ++i) {
        const SoftwareComponent& component = components[i];
        HrSWInstalledEntry* entry = hrSWInstalledTable_createEntry(container, i + 1);
        if (!entry)
            continue;
        std::string_view name = component.name;
        copy_text_field(entry->hrSWInstalledName, next_word(name));
        release_date_to_date_and_time(component.releaseDate, entry->hrSWInstalledDate);
        entry->hrSWInstalledType = installed_type(component);
        insert_row_entry(container, entry);
    }
    unlock_swtbl_mutex();
    agent_debug_log("hrSWInst: loaded %d hrSWInstalled entries for ESXi \n",
                    static_cast<int>(CONTAINER_SIZE(container)));
    return 0;
}

SwVerEntry* tvxHoSwVer_createEntry(netsnmp_container* /*container*/, int64_t index)
{
    auto* entry = allocate_row_entry<SwVerEntry>();
    if (!entry)
        return nullptr;
    set_row_index(entry->row, {static_cast<oid>(index)});
    entry->tvxHoSwVerIndex = index;
    entry->tvxHoSwVerStatus = kSwVerStatusDefault;
    entry->tvxHoSwVerType = kSwVerTypeDefault;
    return entry;
}

int tvxHoSwVerTbl(netsnmp_container* container)
{
    if (lock_swtbl_mutex() != 0) {
        agent_debug_log("tvxHoSwVerTbl: lock_swtbl_mutex() returned ERROR.\n");
        return 0;
    }
    int count = 0;
    const SoftwareComponent* components = get_software_installed_table(&count);
    if (components && count > 0)
        agent_debug_log("tvxHoSwVerTbl: Get SW Installed Table successful! swcount is [%d]\n",
                        count);

    int64_t index = 0;
    for (int i = 0; i < count; ++i) {
        const SoftwareComponent& component = components[i];
        if (excluded_from_swver(component.name))
            continue;
        SwVerEntry* entry = tvxHoSwVer_createEntry(container, ++index);
        if (!entry)
            continue;
        fill_swver_row(component, entry);
        insert_row_entry(container, entry);
    }
    unlock_swtbl_mutex();

    mark_loaded_modules(container);
    agent_debug_log("tvxHoSwVerTbl: loaded %d tvxHoSwVerTbl entries for ESXi \n",
                    static_cast<int>(CONTAINER_SIZE(container)));
    return 0;
}
