#include "platform/pci_names.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_field.h"
#include "host/command.h"
#include "host/host_root.h"
#include "platform/pci_inventory.h"

namespace {

// Searched in this order after the agent's own file.
constexpr const char* kIdDirectories[] = {
    "/usr/share/hwdata/oem.pciids.d",
    "/usr/share/hwdata/default.pciids.d",
    "/usr/share/hwdata/driver.pciids.d",
};
constexpr char kVmwarePciIds[] = "/etc/vmware/pci.ids";
constexpr int kNoSubsystem = -1;

std::string g_agent_ids_path;

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string_view without_line_end(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

void copy_name(char* field, std::string_view text)
{
    copy_text_field(field, kPciNameSize, text);
}

// A vendor line: up to four hex digits at the start, white space, a word.
bool is_vendor_line_for(std::string_view line, int vendor)
{
    size_t digits = 0;
    unsigned id = 0;
    while (digits < line.size() && digits < 4 && is_hex_digit(line[digits])) {
        const char c = line[digits];
        id = id * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        ++digits;
    }
    if (digits == 0 || digits >= line.size() || !isspace(static_cast<unsigned char>(line[digits])))
        return false;
    const size_t word = line.find_first_not_of(" \t\r\n\v\f", digits);
    return word != std::string_view::npos && id == static_cast<unsigned>(vendor);
}

// Reads on from the current position to the vendor's line; its name is the
// line from the seventh character on.
bool find_vendor(LineReader& file, int vendor, char* vendor_name)
{
    while (file.next()) {
        const std::string_view line = file.view();
        if (line.empty() || is_blank(line[0]) || !is_vendor_line_for(line, vendor))
            continue;
        copy_name(vendor_name, without_line_end(line.substr(line.size() > 6 ? 6 : line.size())));
        return true;
    }
    return false;
}

enum class DeviceMatch { none, device_line, subsystem_line };

// Reads on through the vendor's section (it ends at the next line that
// starts with neither a blank nor "#"). Without a subsystem the first device
// line names the product. With one, a subsystem line anywhere in the rest of
// the section names it and ends the search; a device line seen on the way
// gives the product its device name meanwhile.
DeviceMatch find_device(LineReader& file, int device, int subvendor, int subdevice, char* product_name)
{
    char device_pattern[8];
    char subsystem_pattern[16];
    snprintf(device_pattern, sizeof(device_pattern), "%04x  ", static_cast<unsigned>(device) & 0xFFFF);
    const bool with_subsystem = subvendor != kNoSubsystem && subdevice != kNoSubsystem;
    snprintf(subsystem_pattern, sizeof(subsystem_pattern), "%04x %04x  ",
             static_cast<unsigned>(subvendor) & 0xFFFF, static_cast<unsigned>(subdevice) & 0xFFFF);

    DeviceMatch match = DeviceMatch::none;
    while (file.next()) {
        const std::string_view line = file.view();
        if (line.empty() || (!is_blank(line[0]) && line[0] != '#'))
            break;
        if (line[0] == '#')
            continue;
        if (with_subsystem) {
            const size_t at = line.find(subsystem_pattern);
            if (at != std::string_view::npos) {
                copy_name(product_name, without_line_end(line.substr(at + strlen(subsystem_pattern))));
                return DeviceMatch::subsystem_line;
            }
        }
        const size_t at = line.find(device_pattern);
        if (at != std::string_view::npos) {
            copy_name(product_name, without_line_end(line.substr(at + strlen(device_pattern))));
            match = DeviceMatch::device_line;
            if (!with_subsystem)
                return match;
        }
    }
    return match;
}

// The maker's names carry its mark; names from the host's directories are
// given it when they lack it.
void add_maker_prefix(int vendor, char* product_name)
{
    const char* prefix = vendor == static_cast<int>(kMakerVendorId)              ? "ZQ "
                         : vendor == static_cast<int>(kMakerEnterpriseVendorId) ? "ZQE "
                                                                                : nullptr;
    if (prefix == nullptr || strstr(product_name, "ZQ") != nullptr)
        return;
    copy_name(product_name, std::string(prefix) + product_name);
}

// Vendor search, then device search, in one file; the vendor name is kept
// even when the device is not there.
bool lookup_in_file(const std::string& path, int vendor, int device, int subvendor, int subdevice,
                    char* vendor_name, char* product_name)
{
    LineReader file = LineReader::file(path);
    if (!file.is_open() || !find_vendor(file, vendor, vendor_name))
        return false;
    return find_device(file, device, subvendor, subdevice, product_name) != DeviceMatch::none;
}

std::vector<std::string> sorted_file_names(const char* directory)
{
    std::vector<std::string> names;
    DIR* dir = opendir(host_path(directory).c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Files are tried from the name that sorts last to the first, so a later
// file overrides an earlier one.
bool lookup_in_directory(const char* directory, int vendor, int device, int subvendor, int subdevice,
                         char* vendor_name, char* product_name)
{
    const std::vector<std::string> names = sorted_file_names(directory);
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        const std::string path = std::string(directory) + "/" + *name;
        if (lookup_in_file(path, vendor, device, subvendor, subdevice, vendor_name, product_name)) {
            add_maker_prefix(vendor, product_name);
            return true;
        }
    }
    return false;
}

// The management processor's function is named from the agent's own file
// only, as "<device name> (<subsystem name>)".
int lookup_management_processor(int vendor, int device, int subvendor, int subdevice, char* vendor_name,
                                char* product_name)
{
    if (g_agent_ids_path.empty())
        return -1;
    LineReader file = LineReader::file(g_agent_ids_path);
    if (!file.is_open() || !find_vendor(file, vendor, vendor_name))
        return -1;
    char device_name[kPciNameSize] = "";
    char subsystem_name[kPciNameSize] = "";
    if (find_device(file, device, kNoSubsystem, kNoSubsystem, device_name) != DeviceMatch::device_line)
        return -1;
    if (find_device(file, device, subvendor, subdevice, subsystem_name) != DeviceMatch::subsystem_line)
        return -1;
    copy_name(product_name, std::string(device_name) + " (" + subsystem_name + ")");
    return 0;
}

bool is_maker_vendor(uint32_t vendor)
{
    return vendor == kMakerVendorId || vendor == kMakerEnterpriseVendorId;
}

const StorageModelEntry* find_storage_model(uint64_t key)
{
    for (size_t i = 0; i < kStorageModelTableSize; ++i) {
        if (kStorageModelTable[i].key == key)
            return &kStorageModelTable[i];
    }
    return nullptr;
}

constexpr uint32_t kClassMassStorage = 0x01;
constexpr uint32_t kClassNetwork = 0x02;
constexpr uint32_t kSubclassIde = 0x01;
constexpr uint32_t kSubclassRaid = 0x04;
constexpr uint32_t kSubclassSata = 0x06;

// Subsystem names matter for adapters sold under several subsystems
// (network and storage controllers), not for chipset functions.
bool names_use_subsystem(const PciDeviceInfo& record)
{
    if (is_maker_vendor(record.vendor_id) || record.subsystem_id == kManagementProcessorSubsystemId)
        return true;
    if (record.class_code == kClassNetwork)
        return true;
    return record.class_code == kClassMassStorage && record.subclass_code != kSubclassIde &&
           record.subclass_code != kSubclassSata;
}

}  // namespace

void pci_names_set_agent_ids_path(const char* path)
{
    g_agent_ids_path = path ? path : "";
}

int pci_names_lookup(int vendor, int device, int subvendor, int subdevice, char* vendor_name,
                     char* product_name)
{
    vendor_name[0] = '\0';
    if ((subvendor == static_cast<int>(kMakerVendorId) || subvendor == static_cast<int>(kMakerEnterpriseVendorId)) &&
        subdevice == static_cast<int>(kManagementProcessorSubsystemId))
        return lookup_management_processor(vendor, device, subvendor, subdevice, vendor_name, product_name);
    for (const char* directory : kIdDirectories) {
        if (lookup_in_directory(directory, vendor, device, subvendor, subdevice, vendor_name, product_name))
            return 0;
    }
    return lookup_in_file(kVmwarePciIds, vendor, device, subvendor, subdevice, vendor_name, product_name)
               ? 0
               : -1;
}

void pci_device_names(PciDeviceInfo* record)
{
    const bool with_subsystem = names_use_subsystem(*record);
    const int subvendor = with_subsystem ? static_cast<int>(record->subsystem_vendor_id) : kNoSubsystem;
    const int subdevice = with_subsystem ? static_cast<int>(record->subsystem_id) : kNoSubsystem;
    char vendor_name[kPciNameSize];
    char product_name[kPciNameSize];
    const int rc = pci_names_lookup(static_cast<int>(record->vendor_id), static_cast<int>(record->device_id),
                                    subvendor, subdevice, vendor_name, product_name);
    snprintf(record->vendor_name, sizeof(record->vendor_name), "%s", vendor_name);
    if (rc == 0)
        snprintf(record->product_name, sizeof(record->product_name), "%s", product_name);

    if (!is_maker_vendor(record->subsystem_vendor_id))
        return;
    if (record->class_code == kClassNetwork) {
        const NicModelEntry* nic = nic_model_lookup(record->vendor_id, record->device_id,
                                                    record->subsystem_vendor_id, record->subsystem_id);
        if (nic != nullptr)
            snprintf(record->product_name, sizeof(record->product_name), "%s", nic->model_name);
    }
    if (record->subclass_code == kSubclassRaid) {
        const uint64_t key = record->subsystem_vendor_id + static_cast<uint64_t>(record->subsystem_id) * 65536;
        const StorageModelEntry* storage = find_storage_model(key);
        if (storage != nullptr)
            snprintf(record->product_name, sizeof(record->product_name), "%s", storage->model_name);
    }
}

const NicModelEntry* nic_model_lookup(uint32_t vendor, uint32_t device, uint32_t subvendor, uint32_t subdevice)
{
    for (size_t i = 0; i < kNicModelTableSize; ++i) {
        const NicModelEntry& row = kNicModelTable[i];
        if (row.vendor_id == (vendor & 0xFFFF) && row.device_id == (device & 0xFFFF) &&
            row.subsystem_vendor_id == (subvendor & 0xFFFF) && row.subsystem_id == (subdevice & 0xFFFF))
            return &row;
    }
    return nullptr;
}

int storage_model_lookup(uint64_t key, char* name, int* is_converged)
{
    const StorageModelEntry* row = find_storage_model(key);
    if (row == nullptr) {
        if (name != nullptr)
            snprintf(name, kStorageModelNameSize, "%s", kGenericStorageModelName);
        return kGenericStorageModelNumber;
    }
    if (name != nullptr)
        snprintf(name, kStorageModelNameSize, "%s", row->model_name);
    if (is_converged != nullptr)
        *is_converged = strstr(row->model_name, "Converged") != nullptr || strstr(row->model_name, "Flex") != nullptr;
    return row->model_number;
}
