// The NIC management records: the stand-in library's reading of the
// adapter records file and the agent's decoding of the properties,
// statistics and driver information records it fills.
//
// The first byte picks the shape: even, the rest is the adapter records
// file ("[vmnicN]" blocks of key=value lines), and the agent asks for the
// first adapters' driver information, properties (growing the arrays when
// the library asks for more room), link state and statistics as a store
// rebuild does; odd, the rest is a properties record as a library might
// fill it, decoded directly.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/esxi/nicmgmt.h"
#include "host/host_root.h"
#include "tests/fuzz/host_text.h"
#include "tvxNic/data_access/nic_properties.h"
#include "tvxNic/data_access/tvxnic.h"

namespace {

constexpr char kAdapterRecords[] = "/var/run/nicmgmt/adapters";
constexpr int kAdaptersAsked = 4;

void write_records(const uint8_t* data, size_t size)
{
    FILE* file = fopen(host_path(kAdapterRecords).c_str(), "wb");
    if (file == nullptr)
        abort();
    fwrite(data, 1, size, file);
    fclose(file);
}

void ask_adapter(int n)
{
    IfPhys phys{};
    snprintf(phys.InterfaceName, sizeof(phys.InterfaceName), "vmnic%d", n);
    snprintf(phys.bdfStr, sizeof(phys.bdfStr), "0000:18:00.%d", n);
    phys.savedLinkStatus = kLinkNeverSeen;
    EthtoolInfo info;
    get_ethtool_info_native_common(&phys, &info);
    get_phys_link_status_native_common(&phys);
    NicStats stats;
    if (vmw_get_stat_values_native_common(&phys, &stats) == 0)
        store_nic_statistics(&phys, stats);
}

void decode_properties(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> record(kNicPropertiesSize);
    memcpy(record.data(), data, size < record.size() ? size : record.size());
    EthtoolInfo info{};
    read_properties_record(record.data(), &info);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::make_host_root("nicmgmt");
    for (const char* dir : {"/var", "/var/run", "/var/run/nicmgmt"})
        mkdir(host_path(dir).c_str(), 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size == 0)
        return 0;
    if (input[0] & 1) {
        decode_properties(input + 1, size - 1);
        return 0;
    }
    write_records(input + 1, size - 1);
    for (int n = 0; n < kAdaptersAsked; ++n)
        ask_adapter(n);
    return 0;
}
