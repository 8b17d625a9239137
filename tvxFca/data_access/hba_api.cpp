#include "tvxFca/data_access/hba_api.h"

#include <cstring>
#include <string>

#include "common/host_lines.h"
#include "common/text_field.h"
#include "host/command.h"
#include "host/library.h"
#include "main/logging.h"
#include "tvxFca/data_access/fc_call_log.h"

HbaLibraryEntry librarytable[kHbaMaxLibraries];
int librarytable_count = 0;

namespace {

HbaAdapterName g_adapters[kHbaMaxAdapters];
int g_adapter_count = 0;

// The standard's adapter names have at most 256 bytes, but the vendor's
// GetAdapterName is given no size: it writes into this much room, and what
// it wrote is cut to the list's field.
constexpr size_t kVendorNameRoom = 1024;

bool is_path_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.' || c == '/';
}

// ---- loading one library -------------------------------------------------------

// Registration, then GetVersion and LoadLibrary: the entry's status. Each
// way it can fail is reported with the library's path.
uint32_t register_library(HbaLibraryEntry& entry)
{
    auto* register_entry_points = reinterpret_cast<HBARegisterLibraryFunc>(
        host_library_symbol(entry.handle, "HBA_RegisterLibrary"));
    if (!register_entry_points) {
        fc_call_failed(entry.path, "HBA_RegisterLibrary", "", "the library has no such entry point");
        return kHbaLibraryNotLoaded;
    }
    fc_call_starts(entry.path, "HBA_RegisterLibrary", "");
    if (const HBA_STATUS status = register_entry_points(&entry.entryPoints); status != HBA_STATUS_OK) {
        fc_call_failed(entry.path, "HBA_RegisterLibrary", "", status_text(status));
        return kHbaLibraryFailed;
    }
    const HBA_ENTRYPOINTS& calls = entry.entryPoints;
    if (!calls.GetVersionHandler) {
        fc_call_failed(entry.path, "GetVersion", "", "not registered");
        return kHbaLibraryNotLoaded;
    }
    fc_call_starts(entry.path, "GetVersion", "");
    if (calls.GetVersionHandler() == 0) {
        fc_call_failed(entry.path, "GetVersion", "", "version 0");
        return kHbaLibraryFailed;
    }
    if (!calls.LoadLibraryHandler) {
        fc_call_failed(entry.path, "LoadLibrary", "", "not registered");
        return kHbaLibraryNotLoaded;
    }
    fc_call_starts(entry.path, "LoadLibrary", "");
    if (const HBA_STATUS status = calls.LoadLibraryHandler(); status != HBA_STATUS_OK) {
        fc_call_failed(entry.path, "LoadLibrary", "", status_text(status));
        return kHbaLibraryFailed;
    }
    return kHbaLibraryLoaded;
}

void load_listed_library(const HbaListEntry& listed)
{
    HbaLibraryEntry& entry = librarytable[librarytable_count++];
    entry = HbaLibraryEntry{};
    copy_text_field(entry.name, listed.name);
    copy_text_field(entry.path, listed.path);
    fc_call_starts(entry.path, "dlopen", "");  // its constructors run here
    entry.handle = host_library_open(entry.path);
    if (!entry.handle)
        fc_call_failed(entry.path, "dlopen", "", host_library_error());
    else
        entry.status = register_library(entry);
    entry.vendorHandle = 0;
}

// ---- the adapter list ------------------------------------------------------------

void list_adapters_of(uint32_t library_index)
{
    const HbaLibraryEntry& library = librarytable[library_index];
    const HBA_ENTRYPOINTS& calls = library.entryPoints;
    fc_call_starts(library.path, "GetNumberOfAdapters", "");
    const HBA_UINT32 count = calls.GetNumberOfAdaptersHandler();
    if (count == 0 || !calls.GetAdapterNameHandler)
        return;
    for (HBA_UINT32 j = 0; j < count; ++j) {
        // No library fills more than the list holds: a count beyond it (names
        // that fail included) is not asked for.
        if (g_adapter_count == kHbaMaxAdapters || j == static_cast<HBA_UINT32>(kHbaMaxAdapters)) {
            agent_debug_log("fcahc: more than %d FC adapters: adapter %u of %s and later ones "
                            "are left out\n",
                            kHbaMaxAdapters, j, library.name);
            return;
        }
        char name[kVendorNameRoom] = "";
        fc_call_starts(library.path, "GetAdapterName", "adapter " + std::to_string(j));
        if (const HBA_STATUS status = calls.GetAdapterNameHandler(j, name);
            status != HBA_STATUS_OK) {
            fc_call_failed(library.path, "GetAdapterName",
                           "adapter " + std::to_string(j), status_text(status));
            continue;
        }
        name[sizeof(name) - 1] = '\0';
        const size_t length = strlen(name);
        HbaAdapterName& row = g_adapters[g_adapter_count++];
        if (length >= sizeof(row.name))
            agent_debug_log("fcahc: adapter name of %zu characters cut to %zu: %.64s...\n",
                            length, sizeof(row.name) - 1, name);
        copy_text_field(row.name, name);
        row.library = library_index;
    }
}

// ---- dispatch ----------------------------------------------------------------------

// The loaded library a handle names, or the status that refuses the call.
HBA_STATUS library_of(HBA_HANDLE handle, HbaLibraryEntry** library)
{
    const HBA_HANDLE unit = handle / kHbaHandleLibraryUnit;
    if (unit < 1 || unit > static_cast<HBA_HANDLE>(kHbaMaxLibraries))
        return HBA_STATUS_ERROR_INVALID_HANDLE;
    *library = &librarytable[unit - 1];
    return (*library)->status == kHbaLibraryLoaded ? HBA_STATUS_OK : HBA_STATUS_ERROR;
}

}  // namespace

std::string status_text(HBA_STATUS status)
{
    return "status " + std::to_string(status);
}

bool every_hba_library_unusable()
{
    if (librarytable_count == 0)
        return false;
    for (int i = 0; i < librarytable_count; ++i)
        if (librarytable[i].status == kHbaLibraryLoaded)
            return false;
    return true;
}

HbaListLine read_hba_list_line(std::string_view line, HbaListEntry* entry)
{
    *entry = HbaListEntry{};
    line = line.substr(0, line.find('\n'));
    if (line.empty() || line.front() == '#')
        return HbaListLine::skipped;
    size_t split = line.find('\t');
    if (split == std::string_view::npos)
        split = line.find(' ');
    if (split == std::string_view::npos)
        return HbaListLine::skipped;
    std::string_view name = line.substr(0, split);
    std::string_view path = line.substr(split + 1);
    while (!path.empty() && (path.front() == ' ' || path.front() == '\t'))
        path.remove_prefix(1);
    if (name.empty() || path.empty())
        return HbaListLine::skipped;
    size_t end = 0;
    while (end < path.size() && is_path_character(path[end]))
        ++end;
    path = path.substr(0, end);
    entry->name_cut = name.size() > sizeof(HbaLibraryEntry::name) - 1;
    entry->name = name.substr(0, sizeof(HbaLibraryEntry::name) - 1);
    entry->path = path;
    return path.size() > sizeof(HbaLibraryEntry::path) - 1 ? HbaListLine::path_too_long
                                                           : HbaListLine::library;
}

HBA_STATUS HBA_LoadLibrary()
{
    LineReader reader = LineReader::file(kHbaLibraryList, kHbaLibraryListLineMax);
    if (!reader.is_open())
        return HBA_STATUS_ERROR;
    CutLines lines(reader, kHbaLibraryListLineMax);
    std::string_view line;
    while (lines.next(line)) {
        HbaListEntry listed;
        switch (read_hba_list_line(line, &listed)) {
        case HbaListLine::skipped:
            continue;
        case HbaListLine::path_too_long:
            agent_debug_log("fcahc: hba.conf: library %.63s has a path beyond 255 characters; "
                            "not loaded\n",
                            std::string(listed.name).c_str());
            continue;
        case HbaListLine::library:
            break;
        }
        if (librarytable_count == kHbaMaxLibraries) {
            agent_debug_log("fcahc: hba.conf names more than %d libraries; the rest are left "
                            "out\n",
                            kHbaMaxLibraries);
            break;
        }
        if (listed.name_cut)
            agent_debug_log("fcahc: hba.conf: library name cut to 63 characters: %.63s\n",
                            std::string(listed.name).c_str());
        load_listed_library(listed);
    }
    return HBA_STATUS_OK;
}

HBA_STATUS HBA_FreeLibrary()
{
    HBA_STATUS result = HBA_STATUS_OK;
    for (int i = 0; i < librarytable_count; ++i) {
        HbaLibraryEntry& entry = librarytable[i];
        if (entry.status == kHbaLibraryLoaded && entry.entryPoints.FreeLibraryHandler) {
            fc_call_starts(entry.path, "FreeLibrary", "");
            result = entry.entryPoints.FreeLibraryHandler();
        }
        if (entry.handle) {
            fc_call_starts(entry.path, "dlclose", "");  // its destructors run here
            host_library_close(entry.handle);
        }
        entry.handle = nullptr;
        entry.entryPoints = HBA_ENTRYPOINTS{};
        if (entry.status == kHbaLibraryLoaded)
            entry.status = kHbaLibraryFailed;
    }
    librarytable_count = 0;
    g_adapter_count = 0;
    forget_fc_call_failures();  // of libraries that are gone
    return result;
}

HBA_UINT32 HBA_GetNumberOfAdapters()
{
    g_adapter_count = 0;
    for (int i = 0; i < librarytable_count; ++i)
        if (librarytable[i].status == kHbaLibraryLoaded &&
            librarytable[i].entryPoints.GetNumberOfAdaptersHandler)
            list_adapters_of(static_cast<uint32_t>(i));
    return static_cast<HBA_UINT32>(g_adapter_count);
}

HBA_STATUS HBA_GetAdapterName(HBA_UINT32 adapterindex, char* adaptername)
{
    if (adapterindex >= static_cast<HBA_UINT32>(g_adapter_count))
        return HBA_STATUS_ERROR_ILLEGAL_INDEX;
    copy_text_field(adaptername, sizeof(HbaAdapterName::name), g_adapters[adapterindex].name,
                    sizeof(HbaAdapterName::name));
    return HBA_STATUS_OK;
}

HBA_HANDLE HBA_OpenAdapter(char* adaptername)
{
    for (int i = 0; i < g_adapter_count; ++i) {
        if (strncmp(g_adapters[i].name, adaptername, sizeof(g_adapters[i].name)) != 0)
            continue;
        const uint32_t library_index = g_adapters[i].library;
        HbaLibraryEntry& library = librarytable[library_index];
        if (!library.entryPoints.OpenAdapterHandler)
            return HBA_HANDLE_INVALID;
        library.vendorHandle = library.entryPoints.OpenAdapterHandler(g_adapters[i].name);
        // The vendor's own handle says whether the open worked; its low bits
        // may well be 0 in a valid one.
        if (library.vendorHandle == HBA_HANDLE_INVALID)
            return HBA_HANDLE_INVALID;
        return (library_index + 1) * kHbaHandleLibraryUnit + (library.vendorHandle & 0xFFFF);
    }
    return HBA_HANDLE_INVALID;
}

void HBA_CloseAdapter(HBA_HANDLE handle)
{
    HbaLibraryEntry* library = nullptr;
    if (library_of(handle, &library) == HBA_STATUS_OK && library->entryPoints.CloseAdapterHandler)
        library->entryPoints.CloseAdapterHandler(library->vendorHandle);
}

HBA_STATUS HBA_GetAdapterAttributes(HBA_HANDLE handle, HBA_ADAPTERATTRIBUTES* hbaattributes)
{
    HbaLibraryEntry* library = nullptr;
    if (const HBA_STATUS refused = library_of(handle, &library); refused != HBA_STATUS_OK)
        return refused;
    if (!library->entryPoints.GetAdapterAttributesHandler)
        return HBA_STATUS_ERROR_NOT_SUPPORTED;
    return library->entryPoints.GetAdapterAttributesHandler(library->vendorHandle, hbaattributes);
}

HBA_STATUS HBA_GetAdapterPortAttributes(HBA_HANDLE handle, HBA_UINT32 portindex,
                                        HBA_PORTATTRIBUTES* portattributes)
{
    HbaLibraryEntry* library = nullptr;
    if (const HBA_STATUS refused = library_of(handle, &library); refused != HBA_STATUS_OK)
        return refused;
    if (!library->entryPoints.GetAdapterPortAttributesHandler)
        return HBA_STATUS_ERROR_NOT_SUPPORTED;
    return library->entryPoints.GetAdapterPortAttributesHandler(library->vendorHandle, portindex,
                                                                portattributes);
}

void* HBA_GetLibraryPath(uint32_t adapter_index, HbaLibraryPath* path, HBA_HANDLE* vendor_handle)
{
    if (adapter_index >= static_cast<uint32_t>(g_adapter_count))
        return nullptr;
    const HbaLibraryEntry& library = librarytable[g_adapters[adapter_index].library];
    copy_text_field(path->name, sizeof(path->name), library.name, sizeof(library.name));
    copy_text_field(path->path, sizeof(path->path), library.path, sizeof(library.path));
    *vendor_handle = library.vendorHandle;
    return library.handle;
}
