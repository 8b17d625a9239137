// The storage listings as the SATA scan reads them: the device list, the
// path list and the adapter list, each through the agent's own line reader
// and line cutting, then every disk's path through the controller's
// adapters as the scan looks for it.
//
// Input: the three listings separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/host_lines.h"
#include "tests/fuzz/host_text.h"
#include "storage/storage_listings.h"

namespace {

volatile size_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool made = false;
    if (!made) {
        fuzz::make_host_root("storage");
        made = true;
    }
    const std::vector<std::string_view> parts = fuzz::listings(data, size, 3);
    DeviceListScanner devices;
    for (const std::string& line : fuzz::cut_lines(parts[0], LineReader::kDefaultLineMax))
        devices.feed(line);
    const std::vector<AtaDiskListing> disks = ata_disk_listings(devices.finish());
    PathListScanner scanner;
    for (const std::string& line : fuzz::cut_lines(parts[1], LineReader::kDefaultLineMax))
        scanner.feed(line);
    const std::vector<StoragePath> paths = scanner.finish();
    std::vector<StorageAdapterLine> adapters;
    for (const std::string& line : fuzz::cut_lines(parts[2], LineReader::kDefaultLineMax))
        if (const std::optional<StorageAdapterLine> adapter = parse_storage_adapter_line(line))
            adapters.push_back(*adapter);
    const std::vector<std::string> controller =
        adapters.empty() ? std::vector<std::string>()
                         : adapter_uids_at(adapters, adapters[0].segment, adapters[0].bus,
                                           adapters[0].device, adapters[0].function);
    size_t found = 0;
    for (const AtaDiskListing& disk : disks) {
        found += find_sata_path(paths, disk.dev_uid, controller) != nullptr;
        found += find_sata_path(paths, disk.dev_uid, {}) != nullptr;
    }
    g_sink = found + paths.size() + adapters.size();
    return 0;
}
