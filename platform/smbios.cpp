#include "platform/smbios.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/text_field.h"
#include "host/host_root.h"

namespace {

constexpr char kAnchor[] = "_SM_";
constexpr size_t kAnchorStep = 4;
constexpr size_t kEntryPointLengthOffset = 0x05;
constexpr size_t kTableLengthOffset = 0x16;
constexpr size_t kHeaderLength = 4;  // type, length, handle
constexpr char kUndefined[] = "Undefined";

struct SmBiosState {
    bool loaded = false;
    std::unique_ptr<uint8_t[]> data;
    size_t data_size = 0;
    size_t table_start = 0;
    size_t table_length = 0;
    std::vector<FirmwareTableEntry> firmware_table;
    // Guards the walk: the string rule rewrites bytes of the loaded table.
    std::mutex walk_mutex;
};

SmBiosState g_smbios;

// One structure found by the walk. Its formatted area and its string set,
// up to and including the closing double NUL, lie inside the loaded data.
struct Structure {
    uint8_t* start;
    size_t formatted_length;
    uint8_t* end;  // one past the closing double NUL

    uint8_t type() const { return start[0]; }

    // Bytes past the formatted area are not this structure's fields: a
    // short structure reads them as 0.
    uint8_t byte_at(size_t offset) const { return offset < formatted_length ? start[offset] : 0; }
    uint16_t word_at(size_t offset) const
    {
        return static_cast<uint16_t>(byte_at(offset) | byte_at(offset + 1) << 8);
    }
    uint32_t dword_at(size_t offset) const
    {
        return static_cast<uint32_t>(word_at(offset)) | static_cast<uint32_t>(word_at(offset + 2)) << 16;
    }
};

// Finds where the structure at `position` ends; false when its formatted
// area or its string set does not end inside the data.
bool structure_at(size_t position, Structure* out)
{
    uint8_t* const data = g_smbios.data.get();
    const size_t size = g_smbios.data_size;
    if (position + kHeaderLength > size)
        return false;
    const size_t formatted_length = data[position + 1];
    if (formatted_length < kHeaderLength || position + formatted_length > size)
        return false;
    for (size_t i = position + formatted_length; i + 1 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0) {
            *out = Structure{data + position, formatted_length, data + i + 2};
            return true;
        }
    }
    return false;
}

// Calls visit(structure) for each structure in table order. There is no
// special treatment of the end-of-table type: the table length decides.
template <typename Visit>
void walk_table(Visit&& visit)
{
    const size_t table_end = g_smbios.table_start + g_smbios.table_length;
    size_t position = g_smbios.table_start;
    Structure structure{};
    while (position < table_end && structure_at(position, &structure)) {
        visit(structure);
        position = static_cast<size_t>(structure.end - g_smbios.data.get());
    }
}

// The string with that index, with every byte outside 0x20..0x7E replaced
// by "." in the table itself; "Undefined" for index 0, an index beyond the
// strings, or an empty string.
const char* smbios_string(const Structure& structure, uint8_t index)
{
    if (index == 0)
        return kUndefined;
    uint8_t* text = structure.start + structure.formatted_length;
    uint8_t* const strings_end = structure.end - 1;  // the final NUL
    for (uint8_t i = 1; i < index; ++i) {
        if (text >= strings_end || *text == 0)
            return kUndefined;
        text = static_cast<uint8_t*>(memchr(text, 0, static_cast<size_t>(strings_end - text))) + 1;
    }
    if (text >= strings_end || *text == 0)
        return kUndefined;
    for (uint8_t* c = text; *c != 0; ++c) {
        if (*c < 0x20 || *c > 0x7E)
            *c = '.';
    }
    return reinterpret_cast<const char*>(text);
}

template <size_t N>
void copy_string(char (&field)[N], const Structure& structure, size_t index_offset)
{
    copy_text_field(field, smbios_string(structure, structure.byte_at(index_offset)));
}

SmBiosHeader header_of(const Structure& structure)
{
    return SmBiosHeader{structure.type(), static_cast<uint8_t>(structure.formatted_length),
                        structure.word_at(2)};
}

void decode(const Structure& s, BIOS_INFORMATION& r)
{
    copy_string(r.vendor, s, 4);
    copy_string(r.version, s, 5);
    copy_string(r.releaseDate, s, 8);
    r.address = s.word_at(6);
    r.romSize = static_cast<uint16_t>((static_cast<int8_t>(s.byte_at(9)) + 1) * 64);
    for (size_t i = 0; i < sizeof(r.characteristics); ++i)
        r.characteristics[i] = s.byte_at(10 + i);
    if (s.formatted_length > 20) {
        r.extCharacteristics1 = s.byte_at(18);
        r.extCharacteristics2 = s.byte_at(19);
    }
}

// Firmware that stored the first three UUID fields in network order marks
// it in the version bits of the third field (0xD011 as read instead of
// 0x11D0); those are swapped back so the text reads as the UUID intended.
void format_uuid(const Structure& s, char (&uuid)[255])
{
    uint32_t time_low = s.dword_at(8);
    uint16_t time_mid = s.word_at(12);
    uint16_t time_high = s.word_at(14);
    if (time_high != 0 && (time_high & 0x11D0) != 0x11D0 && (time_high & 0xD011) == 0xD011) {
        time_low = __builtin_bswap32(time_low);
        time_mid = __builtin_bswap16(time_mid);
        time_high = __builtin_bswap16(time_high);
    }
    snprintf(uuid, sizeof(uuid), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", time_low,
             time_mid, time_high, s.byte_at(16), s.byte_at(17), s.byte_at(18), s.byte_at(19),
             s.byte_at(20), s.byte_at(21), s.byte_at(22), s.byte_at(23));
}

void decode(const Structure& s, SYSTEM_INFORMATION& r)
{
    if (s.formatted_length <= 7)
        return;
    copy_string(r.manufacturer, s, 4);
    copy_string(r.productName, s, 5);
    copy_string(r.version, s, 6);
    copy_string(r.serialNumber, s, 7);
    if (s.formatted_length <= 24)
        return;
    format_uuid(s, r.uuid);
    r.wakeupType = s.byte_at(24);
    // SKU and family arrived with SMBIOS 2.4; older tables show "." for SKU.
    if (s.formatted_length < 27) {
        copy_text_field(r.sku, ".");
        return;
    }
    copy_string(r.sku, s, 25);
    copy_string(r.family, s, 26);
}

void decode(const Structure& s, SYSTEM_SLOT& r)
{
    copy_string(r.designation, s, 4);
    r.type = s.byte_at(5);
    r.busDataWidth = s.byte_at(6);
    r.currentUsage = s.byte_at(7);
    r.length = s.byte_at(8);
    r.id = s.word_at(9);
    r.characteristics1 = s.byte_at(11);
    r.characteristics2 = s.byte_at(12);
    // Segment, bus and device/function arrived with SMBIOS 2.6 (length 17).
    if (s.formatted_length > 13) {
        r.segmentGroupNum = s.word_at(13);
        r.busNum = s.byte_at(15);
        r.devFuncNum = s.byte_at(16);
    }
}

void decode(const Structure& s, ONBOARD_DEVICES_EXTENDED_INFO& r)
{
    copy_string(r.referenceDesignation, s, 4);
    r.deviceType = s.byte_at(5) & 0x7F;
    r.deviceTypeInstance = s.byte_at(6);
    r.segmentNum = s.word_at(7);
    r.busNum = s.byte_at(9);
    r.devFuncNum = s.byte_at(10);
}

void decode(const Structure& s, SERVER_SYSTEM_ID& r)
{
    if (s.formatted_length == 5)
        copy_string(r.serverSystemIdStr, s, 4);
}

void decode(const Structure& s, DEVICE_CORRELATION& r)
{
    r.deviceHandle = s.word_at(4);
    r.smbusHandle = s.word_at(6);
    r.pciVendorId = s.word_at(8);
    r.pciDeviceId = s.word_at(10);
    r.pciSubVendorId = s.word_at(12);
    r.pciSubDeviceId = s.word_at(14);
    r.pciClassCode = s.byte_at(16);
    r.pciSubClassCode = s.byte_at(17);
    r.parentHandle = s.word_at(18);
    r.flags = s.word_at(20);
    r.deviceType = s.byte_at(22);
    r.deviceLocation = s.byte_at(23);
    r.deviceInstance = s.byte_at(24);
    r.deviceSubInstance = s.byte_at(25);
    r.bay = s.byte_at(26);
    r.enclosure = s.byte_at(27);
    copy_string(r.uefiDevicePath, s, 28);
    copy_string(r.uefiDeviceStructuredName, s, 29);
    copy_string(r.uefiDeviceName, s, 30);
    copy_string(r.uefiDeviceLocation, s, 31);
    r.associatedType9Handle = s.word_at(32);
}

void decode(const Structure& s, FIRMWARE_INVENTORY& r)
{
    r.deviceHandle = s.word_at(4);
    r.fwPackageVersion = s.dword_at(6);
    copy_string(r.fwPackageVersionStr, s, 10);
}

// Two walks under the lock: count, then decode into a zero-filled array.
template <typename Record>
int collect_records(void** records, int* count)
{
    std::lock_guard<std::mutex> lock(g_smbios.walk_mutex);
    if (!g_smbios.loaded || g_smbios.table_length == 0)
        return -1;
    int found = 0;
    walk_table([&](const Structure& s) { found += s.type() == Record::kType; });
    if (found == 0)
        return -1;
    auto* decoded = static_cast<Record*>(calloc(static_cast<size_t>(found), sizeof(Record)));
    if (decoded == nullptr)
        return -1;
    int filled = 0;
    walk_table([&](const Structure& s) {
        if (s.type() != Record::kType || filled == found)
            return;
        Record& record = decoded[filled++];
        record.header = header_of(s);
        decode(s, record);
    });
    *records = decoded;
    *count = filled;
    return 0;
}

// Sets the PCI address of a firmware entry from a slot or onboard record.
template <typename Location>
void set_pci_address(FirmwareTableEntry& entry, const Location& location)
{
    entry.pciBus = location.busNum;
    entry.pciDevice = static_cast<uint8_t>(location.devFuncNum >> 3);
    entry.pciFunction = static_cast<uint8_t>(location.devFuncNum & 0x07);
}

// Owns one record array handed out by getSmBiosRecordsByType.
template <typename Record>
struct RecordArray {
    Record* records = nullptr;
    int count = 0;
    explicit RecordArray(int type) { getSmBiosRecordsByType(type, &records, &count); }
    ~RecordArray() { free(records); }
    RecordArray(const RecordArray&) = delete;
    RecordArray& operator=(const RecordArray&) = delete;
    const Record* begin() const { return records; }
    const Record* end() const { return records + count; }
};

// Each firmware inventory record names a device correlation record, which
// in turn names the slot (or, failing that, onboard device) record that
// carries the device's PCI address.
void build_firmware_table()
{
    const RecordArray<FIRMWARE_INVENTORY> inventory(FIRMWARE_INVENTORY::kType);
    const RecordArray<DEVICE_CORRELATION> correlations(DEVICE_CORRELATION::kType);
    if (inventory.count == 0 || correlations.count == 0)
        return;
    const RecordArray<SYSTEM_SLOT> slots(SYSTEM_SLOT::kType);
    const RecordArray<ONBOARD_DEVICES_EXTENDED_INFO> onboard(ONBOARD_DEVICES_EXTENDED_INFO::kType);
    if (slots.count == 0 && onboard.count == 0)
        return;

    std::vector<FirmwareTableEntry>& table = g_smbios.firmware_table;
    table.assign(static_cast<size_t>(inventory.count), FirmwareTableEntry{});
    for (int i = 0; i < inventory.count; ++i) {
        const FIRMWARE_INVENTORY& firmware = inventory.records[i];
        FirmwareTableEntry& entry = table[static_cast<size_t>(i)];
        copy_text_field(entry.fwPackageVersionStr, firmware.fwPackageVersionStr);
        for (const DEVICE_CORRELATION& correlation : correlations) {
            if (correlation.header.handle != firmware.deviceHandle)
                continue;
            copy_text_field(entry.deviceName, correlation.uefiDeviceName);
            copy_text_field(entry.deviceUefiPath, correlation.uefiDeviceLocation);
            bool slot_matched = false;
            for (const SYSTEM_SLOT& slot : slots) {
                if (slot.header.handle == correlation.deviceHandle) {
                    set_pci_address(entry, slot);
                    slot_matched = true;
                }
            }
            if (slot_matched)
                continue;
            for (const ONBOARD_DEVICES_EXTENDED_INFO& device : onboard) {
                if (device.header.handle == correlation.deviceHandle)
                    set_pci_address(entry, device);
            }
        }
    }
}

// The first "_SM_" on a 4-byte boundary is the entry point; the table
// follows it. False when there is none or the entry point is cut short.
bool find_table(const uint8_t* data, size_t size, size_t* table_start, size_t* table_length)
{
    for (size_t i = 0; i + kAnchorStep <= size; i += kAnchorStep) {
        if (memcmp(data + i, kAnchor, kAnchorStep) != 0)
            continue;
        if (i + kTableLengthOffset + 2 > size)
            return false;
        *table_start = i + data[i + kEntryPointLengthOffset];
        *table_length = static_cast<size_t>(data[i + kTableLengthOffset] | data[i + kTableLengthOffset + 1] << 8);
        return true;
    }
    return false;
}

int load_table(std::unique_ptr<uint8_t[]> data, size_t size, int without_firmware_table)
{
    size_t table_start = 0;
    size_t table_length = 0;
    if (size == 0 || !find_table(data.get(), size, &table_start, &table_length))
        return -1;
    {
        std::lock_guard<std::mutex> lock(g_smbios.walk_mutex);
        g_smbios.data = std::move(data);
        g_smbios.data_size = size;
        g_smbios.table_start = table_start;
        g_smbios.table_length = table_length;
        g_smbios.loaded = true;
    }
    if (!without_firmware_table)
        build_firmware_table();
    return 0;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads until the end of the data or the buffer is full; a device may hand
// its data out in several reads.
size_t read_device(int fd, uint8_t* buffer, size_t capacity)
{
    size_t filled = 0;
    while (filled < capacity) {
        const ssize_t n = read(fd, buffer + filled, capacity - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        filled += static_cast<size_t>(n);
    }
    return filled;
}

}  // namespace

// The SMBIOS node is read with plain open/read, not the device API: it is a
// readable node on the host (a plain file under the virtual host), not a
// frame channel, and both take the same calls.
int smbios_init(int without_firmware_table)
{
    if (g_smbios.loaded)
        return 0;
    const FileDescriptor fd(open(host_path(kSmBiosDevicePath).c_str(), O_RDONLY | O_SYNC | O_CLOEXEC));
    if (fd.get() < 0)
        return -1;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[kSmBiosMaxData]);
    if (!data)
        return -1;
    const size_t size = read_device(fd.get(), data.get(), kSmBiosMaxData);
    return load_table(std::move(data), size, without_firmware_table);
}

int smbios_init_from_data(const uint8_t* data, size_t size, int without_firmware_table)
{
    if (g_smbios.loaded)
        return 0;
    if (size > kSmBiosMaxData)
        size = kSmBiosMaxData;
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    if (!copy)
        return -1;
    if (size > 0)
        memcpy(copy.get(), data, size);
    return load_table(std::move(copy), size, without_firmware_table);
}

void smbios_deinit()
{
    std::lock_guard<std::mutex> lock(g_smbios.walk_mutex);
    if (!g_smbios.loaded)
        return;
    g_smbios.data.reset();
    g_smbios.data_size = 0;
    g_smbios.table_start = 0;
    g_smbios.table_length = 0;
    g_smbios.firmware_table.clear();
    g_smbios.firmware_table.shrink_to_fit();
    g_smbios.loaded = false;
}

int getSmBiosRecordsByType(int type, void** records, int* count)
{
    *records = nullptr;
    *count = 0;
    switch (type) {
    case BIOS_INFORMATION::kType:
        return collect_records<BIOS_INFORMATION>(records, count);
    case SYSTEM_INFORMATION::kType:
        return collect_records<SYSTEM_INFORMATION>(records, count);
    case SYSTEM_SLOT::kType:
        return collect_records<SYSTEM_SLOT>(records, count);
    case ONBOARD_DEVICES_EXTENDED_INFO::kType:
        return collect_records<ONBOARD_DEVICES_EXTENDED_INFO>(records, count);
    case SERVER_SYSTEM_ID::kType:
        return collect_records<SERVER_SYSTEM_ID>(records, count);
    case DEVICE_CORRELATION::kType:
        return collect_records<DEVICE_CORRELATION>(records, count);
    case FIRMWARE_INVENTORY::kType:
        return collect_records<FIRMWARE_INVENTORY>(records, count);
    default:
        return -1;
    }
}

void firmware_version_for_device(unsigned bus, unsigned device, char* buffer)
{
    for (const FirmwareTableEntry& entry : g_smbios.firmware_table) {
        if (entry.pciBus == bus && entry.pciDevice == device) {
            snprintf(buffer, sizeof(entry.fwPackageVersionStr), "%s", entry.fwPackageVersionStr);
            return;
        }
    }
}

const FirmwareTableEntry* smbios_firmware_table(int* count)
{
    *count = static_cast<int>(g_smbios.firmware_table.size());
    return g_smbios.firmware_table.data();
}
