/*
 * Moves an FC inventory between processes as a stream of records, each a header and its payload.
 * take_fc_inventory() writes the format, then a note before vendor calls, each adapter followed by
 * its ports, and an end record. read_fc_inventory() checks the format first, since structs travel
 * as raw memory, and rebuilds the inventory record by record. Because notes and adapters are
 * written as they arise, a stream that breaks off still yields the adapters finished so far and
 * the last call begun.
 */
#include "tvxFca/data_access/fc_inventory.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <type_traits>

#include "common/text_field.h"
#include "host/library.h"
#include "tvxFca/data_access/fc_call_log.h"
#include "tvxFca/data_access/hba_api.h"

namespace {

// The numbers identify kinds and say nothing about order: kFormat is 6 yet comes first. Both sides
// must agree on them.
enum RecordKind : uint32_t {
    kFormat = 6,      // the build that wrote the records (always the first)
    kCallStarts = 1,  // library path, call, subject
    kCallFailed = 2,  // library path, call, subject, detail
    kAdapter = 3,     // FcAdapterRecord
    kPort = 4,        // FcPortRecord, after its adapter
    kEnd = 5,         // FcInventoryEnd
};

// length counts the payload alone, without these 8 bytes.
struct RecordHeader {
    uint32_t kind;
    uint32_t length;
};

struct FcInventoryEnd {
    uint8_t libraryListRead;
    uint8_t everyLibraryUnusable;
};

// Records are written from and copied into these structs as plain bytes, which is defined only for
// trivially copyable types.
static_assert(std::is_trivially_copyable_v<FcAdapterRecord>);
static_assert(std::is_trivially_copyable_v<FcPortRecord>);

// The largest text record the child makes: four fields of at most a
// library path, a call's name, an adapter's name and a loader's message.
constexpr size_t kTextRecordMax = 4096;

// ---- reading ------------------------------------------------------------------

// The NUL-terminated texts of a payload, exactly `count` of them.
bool split_texts(std::string_view payload, size_t count, std::string* parts)
{
    // For a count of 2, "a\0b\0" is accepted, "a\0b" fails for its missing terminator, and
    // "a\0b\0c" fails because bytes remain.
    for (size_t i = 0; i < count; ++i) {
        const size_t end = payload.find('\0');
        if (end == std::string_view::npos)
            return false;
        parts[i].assign(payload.substr(0, end));
        payload.remove_prefix(end + 1);
    }
    return payload.empty();
}

template <class Record>
bool read_record(std::string_view payload, Record* record)
{
    if (payload.size() != sizeof(Record))
        return false;
    // Copied rather than cast, because a payload can start at any offset in the stream and need
    // not be aligned for Record.
    memcpy(record, payload.data(), sizeof(Record));
    return true;
}

// The adapter's texts end within their fields, whatever the bytes said.
void terminate_texts(FcAdapterRecord& adapter)
{
    adapter.libraryPath[sizeof(adapter.libraryPath) - 1] = '\0';
    adapter.name[sizeof(adapter.name) - 1] = '\0';
}

// The records' format: the agent's version and the records' sizes. The
// child is the agent's own program; after an upgrade on disk it may be
// another build than the running agent.
std::string record_format()
{
    return std::string(ZOG_AGENT_VERSION) + " " + std::to_string(sizeof(FcAdapterRecord)) + "/" +
           std::to_string(sizeof(FcPortRecord));
}

// One record into the inventory; false when it cannot be taken.
bool take_record(uint32_t kind, std::string_view payload, FcInventory& inventory)
{
    switch (kind) {
    case kCallStarts: {
        FcCallNote note;
        std::string parts[3];
        if (!split_texts(payload, 3, parts))
            return false;
        note.libraryPath = parts[0];
        note.call = parts[1];
        note.subject = parts[2];
        // Each note replaces the one before, so after a broken-off stream this names the call that
        // was under way or the last one begun.
        inventory.lastCallStarted = note;
        return true;
    }
    case kCallFailed: {
        std::string parts[4];
        if (!split_texts(payload, 4, parts))
            return false;
        inventory.failedCalls.push_back({parts[0], parts[1], parts[2], parts[3]});
        return true;
    }
    case kAdapter: {
        FcAdapterReading reading{};
        // The enum comes from raw bytes, so a value beyond Made is refused before other code can
        // switch on it.
        if (!read_record(payload, &reading.adapter) ||
            reading.adapter.extendedCall > FcExtendedCall::Made)
            return false;
        terminate_texts(reading.adapter);
        inventory.adapters.push_back(reading);
        return true;
    }
    case kPort: {
        FcPortRecord port;
        // A port belongs to the adapter record most recently taken, so one arriving before any
        // adapter is refused.
        if (inventory.adapters.empty() || !read_record(payload, &port))
            return false;
        std::vector<FcPortRecord>& ports = inventory.adapters.back().ports;
        // Ports must come as 0, 1, 2 without gaps or repeats: after two ports only index 2 is
        // accepted. A port's position in the vector therefore equals its index.
        if (ports.size() >= kFcMaxPortsPerAdapter || port.index != ports.size())
            return false;
        ports.push_back(port);
        return true;
    }
    case kEnd: {
        FcInventoryEnd end;
        if (!read_record(payload, &end))
            return false;
        inventory.libraryListRead = end.libraryListRead != 0;
        inventory.everyLibraryUnusable = end.everyLibraryUnusable != 0;
        // Set by the end record alone, and it stops the reading loop.
        inventory.complete = true;
        return true;
    }
    // Also refuses a second format record, which has its place only at the start.
    default:
        return false;
    }
}

// ---- the child's work -------------------------------------------------------

FcInventoryWriter* g_recording = nullptr;

// FcCallRecorder holds plain function pointers without a context argument, so the writer is
// reached through g_recording.
void record_start(std::string_view library_path, std::string_view call, std::string_view subject)
{
    g_recording->call_starts(library_path, call, subject);
}

void record_failure(std::string_view library_path, std::string_view call,
                    std::string_view subject, std::string_view detail)
{
    g_recording->call_failed(library_path, call, subject, detail);
}

const FcCallRecorder kRecorder = {record_start, record_failure};

// The front end's reports go into the records while it exists.
class Recording {
public:
    explicit Recording(FcInventoryWriter& out)
    {
        // The writer is set before the recorder is installed, and the destructor undoes this in
        // reverse, so a report never meets a null g_recording.
        g_recording = &out;
        fc_call_log_record_to(&kRecorder);
    }
    ~Recording()
    {
        fc_call_log_record_to(nullptr);
        g_recording = nullptr;
    }
    // A copy's destructor would end the recording while the first object still exists.
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
};

std::string port_subject(uint32_t port, const char* adapter)
{
    return "port " + std::to_string(port) + " of " + adapter;
}

void read_ports(FcAdapterReading& reading)
{
    const FcAdapterRecord& adapter = reading.adapter;
    // The count comes from the vendor library. It is capped at the limit take_record() enforces,
    // as a port beyond it would make the stream malformed.
    uint32_t ports = adapter.attributes.NumberOfPorts;
    if (ports > kFcMaxPortsPerAdapter)
        ports = kFcMaxPortsPerAdapter;
    for (uint32_t j = 0; j < ports; ++j) {
        FcPortRecord port{};
        port.index = j;
        fc_call_starts(adapter.libraryPath, "HBA_GetAdapterPortAttributes",
                       port_subject(j, adapter.name));
        port.status = HBA_GetAdapterPortAttributes(adapter.handle, j, &port.attributes);
        // Added even when the call failed, with its status, so the indexes stay gapless as the
        // reader requires.
        reading.ports.push_back(port);
    }
}

void read_extended_attributes(FcAdapterRecord& adapter, void* library)
{
    auto* read_extended = library ? reinterpret_cast<TvxFcGetAdapterAttributes2Func>(
                                        host_library_symbol(library, kTvxFcExtendedAttributesCall))
                                  : nullptr;
    // A library that could not be had and one without the symbol both end as Missing.
    if (!read_extended) {
        adapter.extendedCall = FcExtendedCall::Missing;
        return;
    }
    fc_call_starts(adapter.libraryPath, kTvxFcExtendedAttributesCall, adapter.name);
    // This calls the vendor library directly, so it takes the handle from HBA_GetLibraryPath, not
    // the one HBA_OpenAdapter returned.
    adapter.extendedStatus = read_extended(adapter.vendorHandle, &adapter.extended);
    // Made says that the call returned; whether it succeeded is in extendedStatus.
    adapter.extendedCall = FcExtendedCall::Made;
}

FcAdapterReading read_adapter(uint32_t index)
{
    FcAdapterReading reading{};
    FcAdapterRecord& adapter = reading.adapter;
    HBA_GetAdapterName(index, adapter.name);
    HbaLibraryPath path{};
    HBA_GetLibraryPath(index, &path, &adapter.vendorHandle);
    // The path is fetched before opening because the notes for the calls below carry it.
    copy_text_field(adapter.libraryPath, sizeof(adapter.libraryPath), path.path, sizeof(path.path));

    fc_call_starts(adapter.libraryPath, "HBA_OpenAdapter", adapter.name);
    adapter.handle = HBA_OpenAdapter(adapter.name);
    // The adapter is still reported, by name and path with its attributes zeroed, and there is
    // nothing to close.
    if (adapter.handle == HBA_HANDLE_INVALID)
        return reading;
    // Asked again now that the adapter is open: this refreshes vendorHandle and yields the library
    // for the symbol lookup.
    void* library = HBA_GetLibraryPath(index, &path, &adapter.vendorHandle);
    fc_call_starts(adapter.libraryPath, "HBA_GetAdapterAttributes", adapter.name);
    adapter.attributesStatus = HBA_GetAdapterAttributes(adapter.handle, &adapter.attributes);
    // NumberOfPorts is meaningful only after a successful call, so ports are read only then.
    if (adapter.attributesStatus == HBA_STATUS_OK) {
        read_ports(reading);
        read_extended_attributes(adapter, library);
    }
    fc_call_starts(adapter.libraryPath, "HBA_CloseAdapter", adapter.name);
    HBA_CloseAdapter(adapter.handle);
    return reading;
}

}  // namespace

// ---- writing --------------------------------------------------------------------

void FcInventoryWriter::record(uint32_t kind, const void* payload, size_t length)
{
    const RecordHeader header{kind, static_cast<uint32_t>(length)};
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof(header));
    bytes.append(static_cast<const char*>(payload), length);
    // Without a descriptor the records gather in memory.
    if (fd_ < 0) {
        bytes_ += bytes;
        return;
    }
    // A short write continues where it stopped and EINTR is retried. Any other result clears ok_,
    // and later records are then skipped, so the stream can end early but never has a hole in it.
    for (size_t done = 0; ok_ && done < bytes.size();) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (!(n < 0 && errno == EINTR))
            ok_ = false;
    }
}

void FcInventoryWriter::texts(uint32_t kind, std::initializer_list<std::string_view> parts)
{
    std::string payload;
    for (std::string_view part : parts) {
        // Each text gets an equal share of the limit, less its NUL: with four parts 4096 / 4 - 1 =
        // 1023 bytes, with three 1364. Longer texts are cut, and the payload stays within 4096.
        payload.append(part.substr(0, kTextRecordMax / parts.size() - 1));
        payload.push_back('\0');
    }
    record(kind, payload.data(), payload.size());
}

void FcInventoryWriter::format()
{
    texts(kFormat, {record_format()});
}

void FcInventoryWriter::call_starts(std::string_view library_path, std::string_view call,
                                    std::string_view subject)
{
    texts(kCallStarts, {library_path, call, subject});
}

void FcInventoryWriter::call_failed(std::string_view library_path, std::string_view call,
                                    std::string_view subject, std::string_view detail)
{
    texts(kCallFailed, {library_path, call, subject, detail});
}

void FcInventoryWriter::adapter(const FcAdapterReading& reading)
{
    record(kAdapter, &reading.adapter, sizeof(reading.adapter));
    for (const FcPortRecord& port : reading.ports)
        record(kPort, &port, sizeof(port));
}

void FcInventoryWriter::end(bool library_list_read, bool every_library_unusable)
{
    const FcInventoryEnd end{library_list_read, every_library_unusable};
    record(kEnd, &end, sizeof(end));
}

// The first record: the format, which must be the agent's own.
bool take_format(std::string_view& bytes, FcInventory& inventory)
{
    RecordHeader header;
    // An empty stream passes: it gives an inventory that is incomplete but not malformed. One to
    // seven bytes are a broken header and fail.
    if (bytes.size() < sizeof(header))
        return bytes.empty();
    memcpy(&header, bytes.data(), sizeof(header));
    std::string format;
    // The size was checked above, so the subtraction cannot wrap, and the length is tested before
    // substr() uses it.
    if (header.kind != kFormat || header.length > bytes.size() - sizeof(header) ||
        !split_texts(bytes.substr(sizeof(header), header.length), 1, &format))
        return false;
    if (format != record_format()) {
        // Kept so that the caller can tell a different build from damaged bytes; both are marked
        // malformed.
        inventory.otherBuild = format;
        return false;
    }
    bytes.remove_prefix(sizeof(header) + header.length);
    return true;
}

FcInventory read_fc_inventory(std::string_view bytes)
{
    FcInventory inventory;
    if (!take_format(bytes, inventory)) {
        inventory.malformed = true;
        return inventory;
    }
    // A stream cut exactly between two records ends here with complete false and malformed false.
    while (!bytes.empty() && !inventory.complete) {
        RecordHeader header;
        if (bytes.size() < sizeof(header))
            break;
        memcpy(&header, bytes.data(), sizeof(header));
        const std::string_view payload = bytes.substr(sizeof(header));
        if (header.length > payload.size() ||
            !take_record(header.kind, payload.substr(0, header.length), inventory))
            break;
        // Advanced only after the record was taken, so a refused one leaves bytes non-empty for
        // the check below.
        bytes = payload.substr(header.length);
    }
    if (!bytes.empty()) {  // a record that could not be read, or more after the last
        inventory.malformed = true;
        // Undoes the end record's mark when more bytes follow it.
        inventory.complete = false;
    }
    return inventory;
}

void take_fc_inventory(FcInventoryWriter& out)
{
    out.format();
    Recording recording(out);
    if (HBA_LoadLibrary() != HBA_STATUS_OK) {
        // The inventory still counts as complete; libraryListRead false tells that the library
        // list was not read.
        out.end(false, false);
        return;
    }
    const HBA_UINT32 count = HBA_GetNumberOfAdapters();
    for (HBA_UINT32 i = 0; i < count; ++i)
        out.adapter(read_adapter(i));
    // Asked before HBA_FreeLibrary() unloads the libraries it reports on. The end record follows
    // the unloading, so a hang or crash there leaves the inventory incomplete.
    const bool every_library_unusable = every_hba_library_unusable();
    HBA_FreeLibrary();
    out.end(true, every_library_unusable);
}
