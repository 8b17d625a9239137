// The network listings of one NIC store rebuild: "localcli network nic
// list", "ip interface ipv4 get", "ip interface ipv6 address list", "ip
// interface list", "vswitch standard list", "vswitch dvs vmware list" and
// "ip route ipv4 list", through the rebuild's own gathering steps: the
// adapter list and MTUs, the IP interfaces with their switches and uplinks,
// the uplinks tied to adapters, and the routes tied to interfaces.
//
// The input is the seven listings in that order, separated by NUL bytes.
// The rebuild reads them from a batch of commands; here each one is read
// from a file of a private host root with the same line reader and line
// cutting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/host_lines.h"
#include "tests/fuzz/host_text.h"
#include "tvxNic/data_access/nic_adapters.h"
#include "tvxNic/data_access/nic_listings.h"
#include "tvxNic/data_access/route_list.h"
#include "tvxNic/data_access/tvxnic.h"
#include "tvxNic/data_access/vmk_interfaces.h"

namespace {

HostListing listing_of(std::string_view text)
{
    return HostListing{true, fuzz::cut_lines(text, LineReader::kDefaultLineMax)};
}

std::vector<IfPhys> read_adapters(const HostListing& nic_list)
{
    NicDevice* devices = nullptr;
    const int count = getNicDevices(nic_list, &devices);
    std::vector<IfPhys> adapters(count);
    for (int i = 0; i < count; ++i) {
        IfPhys& phys = adapters[i];
        copy_fixed_text(phys.InterfaceName, devices[i].devName);
        copy_fixed_text(phys.bdfStr, devices[i].bdfStr);
        phys.ifIndex = i + 1;
        phys.mtu = get_mtu(nic_list, phys.InterfaceName);
        int device = -1, function = -1;
        getBusDevFunc(phys.bdfStr, &phys.bus, &device, &function);
        phys.devfn = ((device * 8) & 0x7F8) | (function & 0xFF);
        phys.port = mellanox_port_after(adapters.data(), i, phys.bus, device, function);
    }
    free(devices);
    return adapters;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::make_host_root("network");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    NicListings listings;
    for (std::string_view text : fuzz::listings(input, size, kNicListingCount))
        listings.push_back(listing_of(text));
    std::vector<IfPhys> adapters = read_adapters(listings[kNicList]);

    NicMibVars store{};
    refresh_ip_interfaces(listings, &store.ipInterfaces, &store.ipInterfaceCount);
    updateIpAddrIfIndex(store.ipInterfaces, store.ipInterfaceCount, adapters.data(),
                        static_cast<int>(adapters.size()));
    for (const IfPhys& phys : adapters) {
        InterfaceSnapshot snapshot{};
        vmw_get_ip(phys.InterfaceName, &snapshot, store.ipInterfaceCount, store.ipInterfaces);
    }
    rebuild_route_list(&store, listings[kIpv4Routes]);
    free(store.ipInterfaces);
    free(store.routes);
    return 0;
}
