#include "tvxScsi/data_access/sas_os_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/listing_snapshots.h"
#include "common/text_field.h"
#include "main/logging.h"
#include "tvxIde/data_access/scsi_passthrough.h"
#include "tvxScsi/data_access/sas_rules.h"

namespace {

constexpr std::string_view kSasPrefix = "sas.";
constexpr std::string_view kDiskDirectory = "/vmfs/devices/disks/";

std::string upper(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return result;
}

// A device name that names a node in the disk directory.
bool is_disk_name(std::string_view name)
{
    return !name.empty() && name.find('/') == std::string_view::npos && name != "." &&
           name != ".." && kDiskDirectory.size() + name.size() < sizeof(SasDrive::OsName);
}

void set_os_name(SasDrive& drive, const std::string& path)
{
    copy_text_field(drive.OsName, path);
    agent_debug_log(" getSasData(): disk OsName is  [%s]\n", drive.OsName);
}

// The drive of `controllers` on the path's adapter that the path leads to.
void match_path(std::vector<SasController>& controllers, const SasPathUid& path,
                DiskSerialReader read_serial)
{
    const std::string disk = std::string(kDiskDirectory) + path.device;
    bool serial_read = false;
    char disk_serial[41] = "";
    for (SasController& controller : controllers) {
        if (controller.adapter_uid[0] == '\0' || path.adapter != controller.adapter_uid)
            continue;
        for (SasDrive& drive : controller.drives) {
            if (path.target_address == drive.szSASAddress) {
                agent_debug_log(" getSasData():  sasaddr matched!\n");
                set_os_name(drive, disk);
                return;
            }
            if (!serial_read) {
                char text[256];
                serial_read = true;
                if (read_serial(disk.c_str(), text, sizeof(text)) == 0)
                    normalise_serial(text, disk_serial);
            }
            if (disk_serial[0] != '\0' && strcmp(disk_serial, drive.SerialNumber) == 0) {
                agent_debug_log(" getSasData():  SerialNumbers matched!\n");
                set_os_name(drive, disk);
                return;
            }
        }
    }
}

}  // namespace

std::optional<SasPathUid> parse_sas_path_uid(std::string_view uid)
{
    uid = without_line_end(uid);
    uid = uid.substr(0, uid.find_first_of(" \t"));
    if (!uid.starts_with(kSasPrefix))
        return std::nullopt;
    const size_t first = uid.find('-');
    const size_t second = first == std::string_view::npos ? first : uid.find('-', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    std::string_view target = uid.substr(first + 1, second - first - 1);
    if (!target.starts_with(kSasPrefix))
        return std::nullopt;
    target.remove_prefix(kSasPrefix.size());
    std::string_view device = uid.substr(second + 1);
    device = device.substr(0, device.find(':'));
    if (!is_disk_name(device))
        return std::nullopt;
    return SasPathUid{std::string(uid.substr(0, first)), upper(target), std::string(device)};
}

void match_adapter_uids(std::vector<SasController>& controllers,
                        std::span<const StorageAdapterLine> adapters)
{
    for (SasController& controller : controllers)
        controller.adapter_uid[0] = '\0';
    for (const StorageAdapterLine& adapter : adapters) {
        if (!adapter.uid.starts_with(kSasPrefix))
            continue;
        for (SasController& controller : controllers)
            if (controller.pci_bus == adapter.bus && controller.pci_device == adapter.device &&
                controller.pci_function == adapter.function) {
                copy_text_field(controller.adapter_uid, adapter.uid);
                agent_debug_log("sas-ata:  SAS HBA UID is [%s].\n", controller.adapter_uid);
            }
    }
}

void match_disk_paths(std::vector<SasController>& controllers, std::span<const StoragePath> paths,
                      DiskSerialReader read_serial)
{
    for (const StoragePath& path : paths)
        if (const std::optional<SasPathUid> uid = parse_sas_path_uid(path.uid))
            match_path(controllers, *uid, read_serial);
}

void sas_match_os_names(std::vector<SasController>& controllers)
{
    const std::string commands[] = {kStorageAdapterListCommand, kStoragePathListCommand};
    const std::vector<ListingSnapshot> listings = listing_snapshots(commands);
    if (!listings[0]->ran) {
        agent_debug_log("sashba: getSasData(): Unable to popen localcli storage core adapter "
                        "list\n");
        return;
    }
    match_adapter_uids(controllers, scan_adapter_list(listings[0]->lines));
    if (!listings[1]->ran) {
        agent_debug_log("sashba: getSasData() Unable to popen localcli storage core path list\n");
        return;
    }
    match_disk_paths(controllers, scan_path_list(listings[1]->lines), get_unit_sn);
}
