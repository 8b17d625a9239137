// The SATA scan's own decisions over what the host lists: the controller
// chosen from the PCI inventory's records, then two scans of the storage
// device, path and adapter lists (each through the agent's own line reader)
// turned into disk records whose indexes follow the disks.
//
// Input: seven parts separated by NUL bytes: "localcli hardware pci list",
// then the device, path and adapter lists of the first scan and of the
// second. Without a SATA controller in the PCI list, the first adapter
// line's PCI address stands for it, so that every input reaches the disks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/fuzz/host_text.h"
#include "tests/fuzz/platform_input.h"
#include "tvxIde/data_access/ide_disks.h"
#include "tvxIde/data_access/sata_hosts.h"

namespace {

SataScanListings scan(const std::vector<std::string_view>& parts, size_t first)
{
    const auto lines = [&](size_t i) {
        return fuzz::cut_lines(parts[first + i], LineReader::kDefaultLineMax);
    };
    return read_sata_scan_listings(lines(0), lines(1), lines(2));
}

template <size_t N>
bool terminated(const char (&field)[N])
{
    return strnlen(field, N) < N;
}

// Every index is its disk's, in this scan and across scans.
void check(const std::vector<SataDiskRecord>& disks, std::map<std::string, int>& indexes)
{
    std::map<int, std::string> taken;
    for (const SataDiskRecord& disk : disks) {
        if (!terminated(disk.diskOSName) || !terminated(disk.model) ||
            !terminated(disk.revision) || !terminated(disk.dstate) || !terminated(disk.identity) ||
            disk.diskIndex < 1)
            __builtin_trap();
        if (!taken.emplace(disk.diskIndex, disk.identity).second)
            __builtin_trap();
        const auto [known, added] = indexes.emplace(disk.identity, disk.diskIndex);
        if (!added && known->second != disk.diskIndex)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool made = false;
    if (!made) {
        fuzz::make_host_root("sata");
        made = true;
    }
    const std::vector<std::string_view> parts = fuzz::listings(data, size, 7);
    const std::vector<PciDeviceInfo> records = fuzz::pci_records_from(parts[0]);
    const SataScanListings first = scan(parts, 1);
    PciDeviceInfo controller{};
    if (!find_embedded_sata_controller(records.data(), static_cast<int>(records.size()),
                                       &controller) &&
        !first.adapters.empty()) {
        controller.segment = first.adapters[0].segment;
        controller.bus = first.adapters[0].bus;
        controller.device = first.adapters[0].device;
        controller.function = first.adapters[0].function;
    }
    std::map<std::string, int> indexes;
    const std::vector<SataDiskRecord> before = sata_disk_records(first, controller, {});
    check(before, indexes);
    check(sata_disk_records(scan(parts, 4), controller, before), indexes);
    tvxIde_deinit();
    return 0;
}
