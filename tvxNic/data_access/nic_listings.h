// The localcli listings one NIC store rebuild reads, taken through the
// shared listing snapshots (the IP listings are the entity module's too).
// They do not depend on each other, so those to be taken run side by side
// and a rebuild costs about one command's time on a slow host instead of
// the sum of seven.
#pragma once

#include <vector>

#include "common/host_lines.h"

enum NicListing {
    kNicList,               // localcli network nic list
    kIpv4Interfaces,        // localcli network ip interface ipv4 get
    kIpv6Addresses,         // localcli network ip interface ipv6 address list
    kInterfaceList,         // localcli network ip interface list
    kStandardSwitches,      // localcli network vswitch standard list
    kDistributedSwitches,   // localcli network vswitch dvs vmware list
    kIpv4Routes,            // localcli network ip route ipv4 list
    kNicListingCount,
};

// One listing per NicListing, in that order.
using NicListings = std::vector<HostListing>;

NicListings read_nic_listings();

// The command of a listing (for the benchmark and the tests).
const char* nic_listing_command(NicListing listing);
