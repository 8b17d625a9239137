#include "tvxNic/data_access/route_list.h"

#include <cstdlib>
#include <cstring>

#include "common/text_field.h"
#include "common/text_scan.h"
#include "main/logging.h"
#include "common/host_lines.h"

namespace {

constexpr int kHeadingLines = 2;

}  // namespace

int route_count_from_line_count(int64_t lines)
{
    if (lines < 3)
        return 0;
    return lines - kHeadingLines > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(lines - kHeadingLines);
}

void parse_route_line(std::string_view line, RouteText* route)
{
    const std::string_view network = next_word(line);
    copy_text_field(route->destination, network == "default" ? "0.0.0.0" : network);
    copy_text_field(route->netmask, next_word(line));
    next_word(line);  // the gateway is not kept
    route->unused[0] = '\0';
    copy_text_field(route->interfaceName, next_word(line));
}

int vmw_get_route_info(const HostListing& routes, RouteText** texts)
{
    *texts = nullptr;
    if (!routes.ran) {
        agent_debug_log("vmw_get_route_info(): Unable to popen \n");
        return 0;
    }
    const int count = route_count_from_line_count(static_cast<int64_t>(routes.lines.size()));
    auto* list = count > 0 ? static_cast<RouteText*>(calloc(count, sizeof(RouteText))) : nullptr;
    if (!list)
        return 0;
    int filled = 0;
    for (size_t i = kHeadingLines; i < routes.lines.size() && filled < count; ++i)
        parse_route_line(routes.lines[i], &list[filled++]);
    *texts = list;
    return filled;
}

void convert_routes(const RouteText* texts, int count, const IpInterface* interfaces,
                    int interface_count, RouteEntry* routes)
{
    for (int i = 0; i < count; ++i) {
        RouteEntry& route = routes[i];
        memset(&route, 0, sizeof(route));
        for (int k = 0; k < interface_count; ++k) {
            if (strcmp(interfaces[k].name, texts[i].interfaceName) != 0)
                continue;
            route.interfaceAddress = static_cast<int32_t>(interfaces[k].address);
            route.interfaceIndex = interfaces[k].uplinkCount > 0 ? interfaces[k].uplinkIfIndex[0] : 0;
            break;
        }
        route.destination = static_cast<int32_t>(ipv4_network_order(texts[i].destination));
        route.mask = static_cast<int32_t>(ipv4_network_order(texts[i].netmask));
        route.type = 1;
        route.protocol = 1;
        route.age = 0;
        for (int32_t& metric : route.metrics)
            metric = -1;
    }
}

void rebuild_route_list(NicMibVars* store, const HostListing& routes)
{
    RouteText* texts = nullptr;
    const int count = vmw_get_route_info(routes, &texts);
    free(store->routes);
    store->routes = nullptr;
    store->routeCount = 0;
    if (count > 0) {
        store->routes = static_cast<RouteEntry*>(calloc(count, sizeof(RouteEntry)));
        if (store->routes) {
            convert_routes(texts, count, store->ipInterfaces, store->ipInterfaceCount, store->routes);
            store->routeCount = count;
        }
    }
    free(texts);
}
