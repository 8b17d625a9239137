// The IPv4 routes of the VMkernel stack ("localcli network ip route ipv4
// list"), tied to the VMkernel interface each one names.
#pragma once

#include <string_view>

#include "tvxNic/data_access/tvxnic.h"

struct RouteText {
    char destination[256];
    char netmask[256];
    char unused[256];
    char interfaceName[256];
};

struct HostListing;

// The route texts of "localcli network ip route ipv4 list" (a newly
// allocated array, freed by the caller with free()) and their number; 0
// routes when the command could not be run.
int vmw_get_route_info(const HostListing& routes, RouteText** texts);

// Route count from the listing's line count: fewer than 3 lines is none.
int route_count_from_line_count(int64_t lines);
// One route line ("network netmask gateway interface").
void parse_route_line(std::string_view line, RouteText* route);
// The route list of the store from route texts and the IP interface list.
void convert_routes(const RouteText* texts, int count, const IpInterface* interfaces,
                    int interface_count, RouteEntry* routes);

// Replaces the store's route list.
void rebuild_route_list(NicMibVars* store, const HostListing& routes);
