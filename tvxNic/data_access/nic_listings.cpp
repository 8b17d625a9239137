#include "tvxNic/data_access/nic_listings.h"

#include <string>

#include "common/ip_listings.h"
#include "common/listing_snapshots.h"

namespace {

constexpr const char* kCommands[kNicListingCount] = {
    "localcli network nic list",
    kIpv4InterfacesCommand,
    kIpv6AddressesCommand,
    "localcli network ip interface list",
    "localcli network vswitch standard list",
    "localcli network vswitch dvs vmware list",
    "localcli network ip route ipv4 list",
};

}  // namespace

NicListings read_nic_listings()
{
    const std::vector<std::string> commands(std::begin(kCommands), std::end(kCommands));
    NicListings listings;
    for (const ListingSnapshot& snapshot : listing_snapshots(commands))
        listings.push_back(*snapshot);
    return listings;
}

const char* nic_listing_command(NicListing listing)
{
    return kCommands[listing];
}
