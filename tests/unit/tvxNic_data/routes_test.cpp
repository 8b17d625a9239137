// The route list: its lines and what each route takes from the VMkernel
// interface it names.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tvxNic/data_access/route_list.h"

TEST(Routes, CountFromTheListsLineCount)
{
    const std::pair<int64_t, int> cases[] = {{0, 0}, {2, 0}, {3, 1}, {6, 4}};
    for (const auto& [lines, count] : cases)
        EXPECT_EQ(route_count_from_line_count(lines), count) << lines;
}

TEST(Routes, DefaultRouteGoesThroughItsInterfacesAddress)
{
    RouteText texts[3]{};
    parse_route_line("default  0.0.0.0  10.0.0.1  vmk0  MANUAL\n", &texts[0]);
    parse_route_line("172.16.8.0  255.255.252.0  0.0.0.0  vmk2  MANUAL\n", &texts[1]);
    parse_route_line("10.9.0.0  255.255.0.0  0.0.0.0  vmk7\n", &texts[2]);
    EXPECT_STREQ(texts[0].destination, "0.0.0.0");
    EXPECT_STREQ(texts[0].interfaceName, "vmk0");

    IpInterface interfaces[2]{};
    strcpy(interfaces[0].name, "vmk0");
    interfaces[0].address = inet_addr("10.0.0.40");
    interfaces[0].uplinkCount = 2;
    interfaces[0].uplinkIfIndex[0] = 5;
    interfaces[0].uplinkIfIndex[1] = 6;
    strcpy(interfaces[1].name, "vmk2");
    interfaces[1].address = inet_addr("172.16.8.12");

    RouteEntry routes[3];
    convert_routes(texts, 3, interfaces, 2, routes);
    EXPECT_EQ(routes[0].destination, 0);
    EXPECT_EQ(routes[0].mask, 0);
    EXPECT_EQ(static_cast<uint32_t>(routes[0].interfaceAddress), inet_addr("10.0.0.40"));
    EXPECT_EQ(routes[0].interfaceIndex, 5);
    EXPECT_EQ(static_cast<uint32_t>(routes[1].destination), inet_addr("172.16.8.0"));
    EXPECT_EQ(static_cast<uint32_t>(routes[1].mask), inet_addr("255.255.252.0"));
    EXPECT_EQ(routes[1].interfaceIndex, 0);  // its switch has no uplinks
    EXPECT_EQ(routes[2].interfaceAddress, 0);  // no such interface
    for (const RouteEntry& route : routes) {
        EXPECT_EQ(route.type, 1);
        EXPECT_EQ(route.protocol, 1);
        EXPECT_EQ(route.age, 0);
        for (int32_t metric : route.metrics)
            EXPECT_EQ(metric, -1);
    }
}

TEST(Routes, AddressTextsAsTheyReadNumberByNumber)
{
    const std::pair<const char*, const char*> cases[] = {
        {"10.20.30.40", "10.20.30.40"}, {"0.0.0.0", "0.0.0.0"}, {"10.1", "10.1.0.0"},
        {"", "0.0.0.0"},                {"N/A", "0.0.0.0"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ipv4_network_order(text), inet_addr(expected)) << text;
}
