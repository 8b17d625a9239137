// One inventory of the FC adapters through the HBA API front end: every
// adapter the loaded libraries list, with what its calls answered, and
// what the front end reported on the way. The HBA child takes it
// (fc_inventory_child.h) and hands it to the agent as a run of records on
// a pipe: the child and the agent are the same program, so a record holds
// the standard's structures as they are. read_fc_inventory() takes back
// what is whole.
//
// Record: kind (u32), payload length (u32), payload. Texts are
// NUL-terminated, one after the other. The first record names the build
// that wrote them: the child runs the program file as it is on disk, which
// after an upgrade may be another build than the running agent; its
// records are then not read.
#pragma once

#include "tvxFca/data_access/snia_hbaapi.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvxFca/data_access/tvxfc_vendor.h"

// The largest FC adapters made have four ports; a library that reports more
// than this for one adapter is not believed beyond it.
inline constexpr uint32_t kFcMaxPortsPerAdapter = 8;

enum class FcExtendedCall : uint32_t {
    NotMade,  // the adapter did not open or answer its attributes
    Missing,  // its library has no TVXFC_GetAdapterAttributes2
    Made,
};

// An adapter as its calls answered (crosses the pipe as it is).
struct FcAdapterRecord {
    char libraryPath[256];
    char name[256];
    HBA_HANDLE handle;  // the front end's; HBA_HANDLE_INVALID when the open failed
    HBA_HANDLE vendorHandle;
    HBA_STATUS attributesStatus;
    HBA_ADAPTERATTRIBUTES attributes;
    FcExtendedCall extendedCall;
    HBA_STATUS extendedStatus;
    TvxFcAdapterAttributes2 extended;
};

struct FcPortRecord {
    HBA_UINT32 index;
    HBA_STATUS status;
    HBA_PORTATTRIBUTES attributes;
};

struct FcAdapterReading {
    FcAdapterRecord adapter;
    std::vector<FcPortRecord> ports;  // 0 .. min(NumberOfPorts, kFcMaxPortsPerAdapter) - 1
};

// A vendor call the front end reported as failed, or the last one the child
// started.
struct FcCallNote {
    std::string libraryPath;
    std::string call;
    std::string subject;
    std::string detail;
};

struct FcInventory {
    bool complete = false;  // every record came, the last one included
    bool libraryListRead = false;
    bool everyLibraryUnusable = false;
    std::vector<FcAdapterReading> adapters;  // in the front end's adapter order
    std::vector<FcCallNote> failedCalls;     // in the order they failed
    std::optional<FcCallNote> lastCallStarted;
    bool malformed = false;  // a record could not be read (what came before it stays)
    std::string otherBuild;  // the build that wrote them, when it is not this one
    // Why it is not complete, in the words of fc_inventory_failed() ("" when
    // it is); `stopped` when the agent stopped it (it is stopping).
    std::string failure;
    bool stopped = false;
};

// Writes the records; with a descriptor each record goes out as it is made
// (so that the note before a call is out before the call), without one
// they are kept in bytes().
class FcInventoryWriter {
public:
    explicit FcInventoryWriter(int fd = -1) : fd_(fd) {}

    void format();  // the first record
    void call_starts(std::string_view library_path, std::string_view call,
                     std::string_view subject);
    void call_failed(std::string_view library_path, std::string_view call,
                     std::string_view subject, std::string_view detail);
    void adapter(const FcAdapterReading& reading);
    void end(bool library_list_read, bool every_library_unusable);

    const std::string& bytes() const { return bytes_; }
    bool written() const { return ok_; }  // false once a write failed

private:
    void record(uint32_t kind, const void* payload, size_t length);
    void texts(uint32_t kind, std::initializer_list<std::string_view> parts);

    int fd_;
    bool ok_ = true;
    std::string bytes_;
};

// What the records say. Reading stops at the first record that is not
// whole or not what may come there; what was read before it stays, and
// the inventory is not complete.
FcInventory read_fc_inventory(std::string_view bytes);

// The child's work: the libraries of the list loaded and registered, each
// adapter opened and read (attributes, ports, the maker's extended
// attributes), then the libraries freed; every vendor call noted before it
// is made, every failure the front end reports recorded.
void take_fc_inventory(FcInventoryWriter& out);
