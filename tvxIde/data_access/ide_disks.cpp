#include "tvxIde/data_access/ide_disks.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/listing_snapshots.h"
#include "common/text_field.h"
#include "main/logging.h"
#include "storage/storage_listings.h"
#include "tvxIde/data_access/sata_hosts.h"
#include "tvxIde/data_access/scsi_passthrough.h"

namespace {

std::vector<SataDiskRecord> g_disks;
// The identities of every disk seen since start; a disk's index is its
// position here plus one.
std::vector<std::string> g_known_disks;

int index_of_disk(const std::string& identity)
{
    const auto known = std::find(g_known_disks.begin(), g_known_disks.end(), identity);
    if (known != g_known_disks.end())
        return static_cast<int>(known - g_known_disks.begin()) + 1;
    g_known_disks.push_back(identity);
    return static_cast<int>(g_known_disks.size());
}

bool is_known(const std::string& identity)
{
    return std::find(g_known_disks.begin(), g_known_disks.end(), identity) != g_known_disks.end();
}

bool listed_in(const std::vector<SataDiskRecord>& disks, const std::string& identity)
{
    return std::any_of(disks.begin(), disks.end(),
                       [&](const SataDiskRecord& disk) { return identity == disk.identity; });
}

// False when a listing is unread; its command is logged.
bool read_storage_listings(SataScanListings* listings)
{
    const std::string commands[] = {kStorageDeviceListCommand, kStoragePathListCommand,
                                    kStorageAdapterListCommand};
    const std::vector<ListingSnapshot> read = listing_snapshots(commands);
    for (size_t i = 0; i < read.size(); ++i)
        if (!read[i]->ran) {
            agent_debug_log("ide_vmware: get_ide_data(): %s failed, the disks stay as they "
                            "were\n",
                            commands[i].c_str());
            return false;
        }
    *listings = read_sata_scan_listings(read[0]->lines, read[1]->lines, read[2]->lines);
    return true;
}

// The disk's path through the controller, or nothing: the disk is then
// another controller's. The adapter's PCI address goes to the debug log.
const StoragePath* vmware_is_sata_controller(const SataScanListings& listings,
                                             const std::vector<std::string>& adapters,
                                             std::string_view dev_uid)
{
    const StoragePath* path = find_sata_path(listings.paths, dev_uid, adapters);
    if (!path)
        return nullptr;
    for (const StorageAdapterLine& adapter : listings.adapters)
        if (adapter.name == path->adapter)
            agent_debug_log("is_sata_controller pciStr is [%s]\n", adapter.pci_text.c_str());
    return path;
}

SataDiskRecord make_record(const AtaDiskListing& listing, const std::string& identity,
                           const StoragePath& path, const std::vector<SataDiskRecord>& previous)
{
    SataDiskRecord record{};
    record.controllerIndex = 0;
    record.returned = is_known(identity) && !listed_in(previous, identity) ? 1 : 0;
    record.diskIndex = index_of_disk(identity);
    record.size = listing.size;
    copy_text_field(record.diskOSName, listing.devfs_path);
    copy_text_field(record.model, listing.model);
    copy_text_field(record.revision, listing.revision);
    copy_text_field(record.dstate, path.state);
    record.isSsd = listing.is_ssd ? 1 : 0;
    copy_text_field(record.identity, identity);
    return record;
}

}  // namespace

int get_ide_data()
{
    NumSataHost = getSataHosts();
    agent_debug_log("ide_vmware: get_ide_data: NumSataHost is [%d]\n", NumSataHost);
    if (NumSataHost == 0) {
        g_disks.clear();
        return 0;
    }
    SataScanListings listings;
    if (!read_storage_listings(&listings))
        return kSataScanUnread;
    agent_debug_log("ide_vmware: get_SATA_disk_count found [%d] disks.\n",
                    static_cast<int>(listings.disks.size()));

    std::vector<SataDiskRecord> disks = sata_disk_records(listings, SataHostTbl, g_disks);
    for (SataDiskRecord& record : disks) {
        get_unit_sn(record.diskOSName, record.serialNumber, sizeof(record.serialNumber));
        if (!strstr(record.dstate, "active"))
            agent_debug_log("ide_vmware: get_ide_data() leave sd_dev_name as is\n");
    }
    g_disks = std::move(disks);
    return static_cast<int>(g_disks.size());
}

SataScanListings read_sata_scan_listings(const std::vector<std::string>& device_lines,
                                         const std::vector<std::string>& path_lines,
                                         const std::vector<std::string>& adapter_lines)
{
    return {ata_disk_listings(scan_device_list(device_lines)), scan_path_list(path_lines),
            scan_adapter_list(adapter_lines)};
}

std::vector<SataDiskRecord> sata_disk_records(const SataScanListings& listings,
                                              const PciDeviceInfo& controller,
                                              const std::vector<SataDiskRecord>& previous)
{
    const std::vector<std::string> adapters =
        adapter_uids_at(listings.adapters, controller.segment, controller.bus, controller.device,
                        controller.function);
    std::vector<SataDiskRecord> disks;
    for (const AtaDiskListing& listing : listings.disks) {
        const std::string identity = listing.dev_uid.empty() ? listing.devfs_path : listing.dev_uid;
        if (identity.empty() || listed_in(disks, identity)) {
            agent_debug_log("ide_vmware: get_ide_data() skips a disk without a UID of its own\n");
            continue;
        }
        const StoragePath* path = vmware_is_sata_controller(listings, adapters, listing.dev_uid);
        if (!path) {
            agent_debug_log("ide_vmware: get_ide_data() leaves %s to its own controller\n",
                            identity.c_str());
            continue;
        }
        disks.push_back(make_record(listing, identity, *path, previous));
    }
    return disks;
}

const std::vector<SataDiskRecord>& sata_disk_table()
{
    return g_disks;
}

int get_SATA_disk_count()
{
    return static_cast<int>(g_disks.size());
}

void tvxIde_deinit()
{
    forget_sata_host();
    g_disks.clear();
    g_disks.shrink_to_fit();
    g_known_disks.clear();
}
