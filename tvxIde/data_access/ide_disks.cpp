#include "tvxIde/data_access/ide_disks.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "common/host_lines.h"
#include "common/text_field.h"
#include "main/logging.h"
#include "tvxIde/data_access/sata_hosts.h"
#include "tvxIde/data_access/scsi_passthrough.h"
#include "tvxIde/data_access/storage_listings.h"

namespace {

constexpr char kDeviceListCommand[] = "localcli storage core device list";
constexpr char kPathListCommand[] = "localcli storage core path list";
constexpr char kSataAdapterListCommand[] = "localcli storage core adapter list | grep sata";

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

bool read_ata_disk_listings(std::vector<AtaDiskListing>* disks)
{
    AtaDeviceListScanner scanner;
    const bool read = for_each_output_line(kDeviceListCommand,
                                           [&](std::string_view line) { scanner.feed(line); });
    *disks = scanner.finish();
    return read;
}

std::vector<StoragePath> read_path_list()
{
    PathListScanner scanner;
    for_each_output_line(kPathListCommand, [&](std::string_view line) { scanner.feed(line); });
    return scanner.finish();
}

std::vector<std::string> read_sata_adapter_lines()
{
    std::vector<std::string> lines;
    for_each_output_line(kSataAdapterListCommand,
                         [&](std::string_view line) { lines.emplace_back(without_line_end(line)); });
    return lines;
}

// Fills `dstate` from the disk's SATA path (left empty when it has none);
// the adapter's PCI address only goes to the debug log.
void vmware_is_sata_controller(const std::vector<StoragePath>& paths,
                               const std::vector<std::string>& adapter_lines,
                               std::string_view dev_uid, char (&dstate)[16])
{
    const StoragePath* path = find_sata_path(paths, dev_uid);
    if (!path)
        return;
    copy_text_field(dstate, path->state);
    const std::string pci = adapter_pci_text(adapter_lines, path->adapter);
    agent_debug_log("is_sata_controller pciStr is [%s]\n", pci.c_str());
}

SataDiskRecord make_record(const AtaDiskListing& listing, const std::string& identity)
{
    SataDiskRecord record{};
    record.controllerIndex = 0;
    record.diskIndex = index_of_disk(identity);
    record.size = listing.size;
    copy_text_field(record.diskOSName, listing.devfs_path);
    copy_text_field(record.model, listing.model);
    copy_text_field(record.revision, listing.revision);
    record.isSsd = listing.is_ssd ? 1 : 0;
    copy_text_field(record.identity, identity);
    return record;
}

}  // namespace

int get_ide_data()
{
    g_disks.clear();
    NumSataHost = getSataHosts();
    agent_debug_log("ide_vmware: get_ide_data: NumSataHost is [%d]\n", NumSataHost);
    if (NumSataHost == 0)
        return 0;

    std::vector<AtaDiskListing> listings;
    if (!read_ata_disk_listings(&listings)) {
        agent_debug_log("get_SATA_disk_count(): popen  failed \n");
        return 0;
    }
    agent_debug_log("ide_vmware: get_SATA_disk_count found [%d] disks.\n",
                    static_cast<int>(listings.size()));
    if (listings.empty())
        return 0;

    const std::vector<StoragePath> paths = read_path_list();
    const std::vector<std::string> adapter_lines = read_sata_adapter_lines();
    for (const AtaDiskListing& listing : listings) {
        const std::string identity = listing.dev_uid.empty() ? listing.devfs_path : listing.dev_uid;
        const bool listed_twice =
            std::any_of(g_disks.begin(), g_disks.end(), [&](const SataDiskRecord& seen) {
                return identity == seen.identity;
            });
        if (identity.empty() || listed_twice) {
            agent_debug_log("ide_vmware: get_ide_data() skips a disk without a UID of its own\n");
            continue;
        }
        SataDiskRecord record = make_record(listing, identity);
        get_unit_sn(record.diskOSName, record.serialNumber, sizeof(record.serialNumber));
        vmware_is_sata_controller(paths, adapter_lines, listing.dev_uid, record.dstate);
        if (!strstr(record.dstate, "active"))
            agent_debug_log("ide_vmware: get_ide_data() leave sd_dev_name as is\n");
        g_disks.push_back(record);
    }
    return static_cast<int>(g_disks.size());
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
