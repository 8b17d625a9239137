#include "tvxNic/data_access/nic_listings.h"

#include <string>

namespace {

constexpr const char* kCommands[kNicListingCount] = {
    "localcli network nic list",
    "localcli network ip interface ipv4 get",
    "localcli network ip interface ipv6 address list",
    "localcli network ip interface list",
    "localcli network vswitch standard list",
    "localcli network vswitch dvs vmware list",
    "localcli network ip route ipv4 list",
};

}  // namespace

NicListings read_nic_listings()
{
    const std::vector<std::string> commands(std::begin(kCommands), std::end(kCommands));
    return read_listings(commands);
}

const char* nic_listing_command(NicListing listing)
{
    return kCommands[listing];
}
