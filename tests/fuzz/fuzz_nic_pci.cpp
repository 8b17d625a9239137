// The network group's PCI table and condition roll-ups: the inventory's
// network functions from "localcli hardware pci list" (through the agent's
// own listing parser) turned into the table's entries and looked up by
// address, and the roll-up rule folded over adapter conditions.
//
// Input: the PCI list, a NUL byte, then one (condition, link ever up) byte
// pair per adapter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/condition.h"
#include "host/host_root.h"
#include "tests/fuzz/host_text.h"
#include "tests/fuzz/platform_input.h"
#include "tvxNic/data_access/nic_conditions.h"
#include "tvxNic/data_access/nic_pci_table.h"

namespace {

void build_table(std::string_view listing)
{
    std::vector<NicPciEntry> entries;
    for (const PciDeviceInfo& record : fuzz::pci_records_from(listing))
        if (record.class_code == static_cast<uint32_t>(kPciClassNetwork))
            entries.push_back({record, 0});
    derive_nic_pci_entries(entries.data(), static_cast<int>(entries.size()));
    set_nic_pci_table(entries.data(), static_cast<int>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const NicPciEntry& entry = entries[i];
        if (entry.functionIndex < 0 || static_cast<size_t>(entry.functionIndex) > i)
            __builtin_trap();
        const PciDeviceInfo& pci = entry.pci;
        const NicPciEntry* found = nic_pci_entry(pci.bus, pci.device, pci.function);
        const NicPciEntry* in_segment =
            nic_pci_entry(pci.segment, pci.bus, pci.device, pci.function);
        if (!found || found->pci.bus != pci.bus || found->pci.device != pci.device ||
            found->pci.function != pci.function || !in_segment)
            __builtin_trap();
    }
    free_nic_pci_table();
}

// From ok, the roll-up stays a condition, and never gets better than the
// worst degraded or failed adapter so far; the three folds agree.
void fold_conditions(std::string_view pairs)
{
    int rolled_up = TVX_CONDITION_OK;
    int worst_seen = TVX_CONDITION_OK;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        const int condition = static_cast<signed char>(pairs[i]);
        const int link_ever_up = static_cast<unsigned char>(pairs[i + 1]) % 3;
        const int folded = fold_nic_condition(rolled_up, condition, link_ever_up);
        if (folded != fold_map_overall_condition(rolled_up, condition, link_ever_up) ||
            folded != fold_mib_condition(rolled_up, condition, link_ever_up))
            __builtin_trap();
        if (condition == TVX_CONDITION_DEGRADED || condition == TVX_CONDITION_FAILED)
            worst_seen = condition > worst_seen ? condition : worst_seen;
        if (folded < TVX_CONDITION_OTHER || folded > TVX_CONDITION_FAILED ||
            (worst_seen >= TVX_CONDITION_DEGRADED && folded < worst_seen))
            __builtin_trap();
        rolled_up = folded;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("ZOG_HOST_ROOT", "/nonexistent/zog-fuzz-host", 1);
    host_root_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string_view> parts = fuzz::listings(data, size, 2);
    build_table(parts[0]);
    fold_conditions(std::string_view(reinterpret_cast<const char*>(data), size)
                        .substr(parts[0].size() + (parts[0].size() < size ? 1 : 0)));
    return 0;
}
