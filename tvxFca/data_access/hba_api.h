// The agent's own front end to the SNIA Common HBA API: it reads the list of
// vendor libraries ("/opt/fcen64/hba.conf"), loads each under the host root,
// lets it register its entry points, enumerates the adapters of all loaded
// libraries and hands each standard call to the library that owns the
// adapter. The standard's records, status codes and entry-point table are
// those of Debian's libhbaapi-dev headers; nothing of its own loader is used.
#pragma once

#include "tvxFca/data_access/snia_hbaapi.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr char kHbaLibraryList[] = "/opt/fcen64/hba.conf";
inline constexpr size_t kHbaLibraryListLineMax = 512;
inline constexpr int kHbaMaxLibraries = 32;
inline constexpr int kHbaMaxAdapters = 64;

// What a library entry's loading came to.
enum HbaLibraryStatus : uint32_t {
    kHbaLibraryNotLoaded = 0,
    kHbaLibraryLoaded = 1,
    kHbaLibraryFailed = 2,
};

// One configured library, in the list's order.
struct HbaLibraryEntry {
    char name[64];
    char path[256];
    void* handle;  // the dynamic loader's, or nullptr
    HBA_ENTRYPOINTS entryPoints;
    uint32_t status;  // HbaLibraryStatus
    HBA_HANDLE vendorHandle;  // the library's answer to its latest OpenAdapter
};

extern HbaLibraryEntry librarytable[kHbaMaxLibraries];
// Entries taken from the list (the rest of the table is unused).
extern int librarytable_count;

// True when the list named libraries and none of them could be loaded and
// registered: the host has FC libraries the agent cannot use.
bool every_hba_library_unusable();

// "status N", for reports of a failed call.
std::string status_text(HBA_STATUS status);

// One adapter of a loaded library, in library order, then in the library's.
struct HbaAdapterName {
    char name[256];
    uint32_t library;  // index into librarytable
};

// ---- the library list ----------------------------------------------------------

// What one line of the library list says.
enum class HbaListLine {
    skipped,       // a comment, an empty line, or a line without both fields
    library,       // name and path (the path filtered)
    path_too_long, // a path beyond 255 characters: not loaded (a cut one would be another file)
};
struct HbaListEntry {
    std::string_view name;  // at most 63 characters (longer names are cut)
    std::string_view path;  // up to the first character a path may not hold
    bool name_cut;
};
// Reads one line of the list (with or without its newline).
HbaListLine read_hba_list_line(std::string_view line, HbaListEntry* entry);

// ---- the standard calls ----------------------------------------------------------

// The adapter handle handed to callers names the owning library: (library
// index + 1) * 65536 + the low 16 bits of the vendor's handle, so that a
// successful open is never 0 (HBA_HANDLE_INVALID), whatever the vendor's
// handle looks like. Calls reach the vendor with its own full handle.
inline constexpr HBA_HANDLE kHbaHandleLibraryUnit = 0x10000;

// HBA_LoadLibrary(): 0 when the list was read (whatever became of the
// libraries), 1 when it cannot be opened. HBA_FreeLibrary(): every loaded
// library's FreeLibrary, then unloaded; the last FreeLibrary result.
// HBA_GetNumberOfAdapters() rebuilds the adapter list. HBA_GetAdapterName
// copies at most 255 characters. HBA_OpenAdapter() gives 0 when the name is
// unknown, the library cannot open adapters, or the vendor's open failed.
// The dispatched calls give 3 for a handle that names no library, 1 for a
// library that is not loaded, and HBA_STATUS_ERROR_NOT_SUPPORTED when the
// library registered no such entry point. (Declared by hbaapi.h.)

// The path record HBA_GetLibraryPath fills.
struct HbaLibraryPath {
    char name[64];
    char path[256];
};

// The loader handle of the library that owns the adapter at `adapter_index`
// (nullptr for an index beyond the list), its name and path, and its vendor
// handle.
void* HBA_GetLibraryPath(uint32_t adapter_index, HbaLibraryPath* path, HBA_HANDLE* vendor_handle);
