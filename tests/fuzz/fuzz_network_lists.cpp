// The network listings of one NIC store rebuild: "localcli network nic
// list", "ip interface ipv4 get", "ip interface ipv6 address list", "ip
// interface list", "vswitch standard list", "vswitch dvs vmware list" and
// "ip route ipv4 list", each through its line parser, and the steps that
// tie them together (uplinks to switches, uplinks to adapters, routes to
// interfaces).
//
// The input is the seven listings in that order, separated by NUL bytes.
// The rebuild reads them through pipes; here each one is read from a file
// of a private host root with the same line reader and line cutting, and
// the counting and heading rules of the rebuild's loops are repeated.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/host_text.h"
#include "tvxNic/data_access/nic_adapters.h"
#include "tvxNic/data_access/route_list.h"
#include "tvxNic/data_access/tvxnic.h"
#include "tvxNic/data_access/vmk_interfaces.h"

namespace {

enum Listing { kNicList, kIpv4, kIpv6, kInterfaceList, kStandardSwitches, kDvsSwitches, kRoutes,
               kListingCount };
using Lines = std::vector<std::string>;
constexpr int kHeadingLines = 2;
// More records than this cost time without reaching new code.
constexpr int kMaxRecords = 64;

Lines lines_of(std::string_view text)
{
    return fuzz::cut_lines(text, LineReader::kDefaultLineMax);
}

int line_count(const Lines& lines)  // what "| wc -l" counts
{
    return static_cast<int>(lines.size());
}

// The rows after the two heading lines, at most `count` of them; how many.
template <class Parse>
int parse_rows(const Lines& lines, int count, Parse&& parse)
{
    int filled = 0;
    for (size_t i = kHeadingLines; i < lines.size() && filled < count; ++i)
        parse(lines[i], filled++);
    return filled;
}

std::vector<IfPhys> read_adapters(const Lines& listing)
{
    const int count = std::min(adapter_count_from_line_count(line_count(listing)), kMaxRecords);
    std::vector<NicDevice> devices(count);
    parse_rows(listing, count, [&](std::string_view line, int i) { parse_nic_list_line(line, &devices[i]); });

    const NicListText list{true, listing};
    std::vector<IfPhys> adapters(count);
    for (int i = 0; i < count; ++i) {
        IfPhys& phys = adapters[i];
        copy_fixed_text(phys.InterfaceName, devices[i].devName);
        copy_fixed_text(phys.bdfStr, devices[i].bdfStr);
        phys.ifIndex = i + 1;
        phys.mtu = get_mtu(list, phys.InterfaceName);
        int device = -1, function = -1;
        getBusDevFunc(phys.bdfStr, &phys.bus, &device, &function);
        phys.devfn = ((device * 8) & 0x7F8) | (function & 0xFF);
        phys.port = mellanox_port_after(adapters.data(), i, phys.bus, device, function);
    }
    return adapters;
}

std::vector<IpInterface> read_interfaces(const std::vector<Lines>& listings)
{
    const Lines& ipv4 = listings[kIpv4];
    const int count = std::min(std::max(line_count(ipv4) - kHeadingLines, 0), kMaxRecords);
    std::vector<IpInterface> interfaces(count);
    parse_rows(ipv4, count, [&](std::string_view line, int i) { parse_ipv4_line(line, &interfaces[i]); });
    const Lines& ipv6 = listings[kIpv6];
    for (size_t i = kHeadingLines; i < ipv6.size(); ++i)
        apply_ipv6_line(ipv6[i], interfaces.data(), count);

    VSwitchNameScan names{interfaces.data(), count};
    for (const std::string& line : listings[kInterfaceList])
        names.feed(line);

    // The switch table is a megabyte: allocated once, cleared for each run.
    static std::vector<VSwitchEntry> table(kMaxVSwitches);
    std::fill(table.begin(), table.end(), VSwitchEntry{});
    VSwitchTableScan switches{table.data()};
    for (const bool distributed : {false, true}) {
        switches.start_list(distributed);
        for (const std::string& line : listings[distributed ? kDvsSwitches : kStandardSwitches])
            switches.feed(line);
    }
    map_switches_to_interfaces(table.data(), switches.count, interfaces.data(), count);
    return interfaces;
}

void read_routes(const Lines& listing, const std::vector<IpInterface>& interfaces)
{
    const int count = std::min(route_count_from_line_count(line_count(listing)), kMaxRecords);
    std::vector<RouteText> texts(count);
    const int filled = parse_rows(listing, count, [&](std::string_view line, int i) { parse_route_line(line, &texts[i]); });
    std::vector<RouteEntry> routes(filled);
    convert_routes(texts.data(), filled, interfaces.data(), static_cast<int>(interfaces.size()),
                   routes.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::make_host_root("network");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    std::vector<Lines> listings;
    for (std::string_view text : fuzz::listings(input, size, kListingCount))
        listings.push_back(lines_of(text));
    const std::vector<IfPhys> adapters = read_adapters(listings[kNicList]);
    std::vector<IpInterface> interfaces = read_interfaces(listings);
    updateIpAddrIfIndex(interfaces.data(), static_cast<int>(interfaces.size()), adapters.data(),
                        static_cast<int>(adapters.size()));
    for (const IfPhys& phys : adapters) {
        InterfaceSnapshot snapshot{};
        vmw_get_ip(phys.InterfaceName, &snapshot, static_cast<int>(interfaces.size()), interfaces.data());
    }
    read_routes(listings[kRoutes], interfaces);
    return 0;
}
