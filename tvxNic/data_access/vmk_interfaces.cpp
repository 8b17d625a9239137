/*
 * Turns captured command listings into an array of VMkernel IPv4 interface records and ties each
 * to physical adapters. refresh_ip_interfaces drives the rebuild: IPv4 lines create the records,
 * IPv6 lines and interface blocks then find theirs by name, and the switch tables supply uplinks
 * through the switch name. Later steps depend on text stored by earlier ones, so their order
 * matters. updateIpAddrIfIndex afterwards resolves uplink names to adapter indexes, and vmw_get_ip
 * walks the same link backwards, from an adapter name to its addresses.
 */
#include "tvxNic/data_access/vmk_interfaces.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/text_field.h"
#include "common/text_scan.h"
#include "main/logging.h"
#include "common/host_lines.h"
#include "tvxNic/data_access/nic_listings.h"
#include "tvxNic/data_access/tvxnic.h"

namespace {

// Skipped at the top of the IPv4 and IPv6 listings only; the block listings are scanned from their
// first line.
constexpr int kHeadingLines = 2;

// "<blanks><label><blanks><word>": the word, or false when the label is
// not there.
bool labelled_word(std::string_view line, std::string_view label, std::string_view* word)
{
    line = skip_blanks(line);
    // substr clamps to the line's length, so a short line simply fails to match. The label must be
    // the first text after the blanks, which keeps "Name:" from matching a "VDS Name:" line.
    if (line.substr(0, label.size()) != label)
        return false;
    line.remove_prefix(label.size());
    *word = next_word(line);
    // A label with nothing after it counts as absent, so an empty "Name:" neither names nor starts
    // a block.
    return !word->empty();
}

bool labelled_number(std::string_view line, std::string_view label, int* value)
{
    line = skip_blanks(line);
    if (line.substr(0, label.size()) != label)
        return false;
    line.remove_prefix(label.size());
    int64_t number = 0;
    // The range is checked before narrowing to int, and `value` is written only on success, so a
    // failed read leaves the caller's field as it was.
    if (!scan_decimal(line, &number) || number < INT32_MIN || number > INT32_MAX)
        return false;
    *value = static_cast<int>(number);
    return true;
}

int address_type(std::string_view column)
{
    // The match is exact and case-sensitive; any other text, an empty column included, gives 2.
    return column == "DHCP" ? 1 : 2;
}

}  // namespace

uint32_t ipv4_network_order(std::string_view text)
{
    uint32_t host_order = 0;
    bool reading = true;
    for (int part = 0; part < 4; ++part) {
        if (reading && part > 0) {
            reading = !text.empty() && text.front() == '.';
            if (reading)
                text.remove_prefix(1);
        }
        int64_t number = 0;
        reading = reading && scan_decimal(text, &number);
        // Only the low 8 bits of a number are kept, so 300 would enter as 44 and cannot spill into
        // its neighbour.
        host_order = (host_order << 8) | (reading ? static_cast<uint32_t>(number) & 0xFF : 0);
    }
    return htonl(host_order);
}

void parse_ipv4_line(std::string_view line, IpInterface* record)
{
    // Each next_word call consumes a column, so these calls must stay in the listing's order:
    // name, address, netmask, broadcast, type.
    copy_text_field(record->name, next_word(line));
    copy_text_field(record->ipv4AddressText, next_word(line));
    copy_text_field(record->ipv4NetmaskText, next_word(line));
    copy_text_field(record->ipv4BroadcastText, next_word(line));
    record->ipv4AddressType = address_type(next_word(line));
    // Without an address the numeric fields are left untouched, at the zeros refresh_ip_interfaces
    // allocated them with.
    if (record->ipv4AddressText[0] == '\0')
        return;
    record->address = ipv4_network_order(record->ipv4AddressText);
    record->netmask = ipv4_network_order(record->ipv4NetmaskText);
    const char* last_dot = strrchr(record->ipv4BroadcastText, '.');
    if (last_dot) {
        std::string_view after = last_dot + 1;
        int64_t number = 0;
        if (scan_decimal(after, &number))
            record->broadcastBit = static_cast<int32_t>(number & 1);
    }
}

void apply_ipv6_line(std::string_view line, IpInterface* interfaces, int count)
{
    const std::string_view name = next_word(line);
    const std::string_view address = next_word(line);
    // Copied into a string because strtoul needs a terminating null, which a view into the line
    // does not promise.
    const std::string prefix(next_word(line));
    const std::string_view type = next_word(line);
    if (address.empty())
        return;
    for (int i = 0; i < count; ++i) {
        IpInterface& record = interfaces[i];
        // A record that already has an IPv6 address is passed over, so the first address listed
        // for a name stays.
        if (name != record.name || record.ipv6AddressText[0] != '\0')
            continue;
        copy_text_field(record.ipv6AddressText, address);
        record.ipv6PrefixLength = static_cast<int32_t>(strtoul(prefix.c_str(), nullptr, 0));
        record.ipv6AddressType = address_type(type);
        return;
    }
}

bool is_block_title(std::string_view line)
{
    // The newline is kept on each line, so a blank line starts with whitespace and is no title.
    return !line.empty() && !isspace(static_cast<unsigned char>(line.front()));
}

void VSwitchNameScan::feed(std::string_view line)
{
    std::string_view word;
    const bool names_an_interface = labelled_word(line, "Name:", &word);
    // A title always opens a new block. A "Name:" line does so only when the current block already
    // has its name, which separates blocks in listings without titles while leaving the "Name:"
    // under a title in that title's block.
    if (is_block_title(line) || (names_an_interface && block_named)) {
        current = nullptr;
        block_named = on_distributed = false;
        if (!names_an_interface)
            return;
    }
    if (names_an_interface) {
        block_named = true;
        for (int i = 0; i < count && !current; ++i) {
            if (word == interfaces[i].name)
                current = &interfaces[i];
        }
        if (current)
            current->switchName[0] = '\0';
        return;
    }
    // Lines before a block's name, or in a block whose interface is not in the list, are dropped.
    if (!current)
        return;
    // The distributed switch name wins in either order: it overwrites a portset read earlier, and
    // on_distributed keeps a later portset from replacing it. "N/A" leaves the portset in place.
    if (labelled_word(line, "Portset:", &word)) {
        if (!on_distributed)
            copy_text_field(current->switchName, word);
    } else if (labelled_word(line, "VDS Name:", &word) && word != "N/A") {
        copy_text_field(current->switchName, word);
        on_distributed = true;
    }
}

void VSwitchTableScan::start_list(bool is_distributed)
{
    // The table is kept, so the second list's switches are appended to the first's. Clearing
    // in_block lets the new list's first "Name:" line open a block instead of continuing the last
    // one.
    distributed = is_distributed;
    current = nullptr;
    in_block = false;
}

void VSwitchTableScan::start_block()
{
    in_block = true;
    has_name = has_mtu = has_uplinks = false;
    current = nullptr;
    // current stays null for a switch beyond the limit, which makes feed ignore the rest of its
    // block.
    if (table.size() >= static_cast<size_t>(kMaxVSwitches))
        return;  // a full table ignores later switches
    // Growing the vector may move its entries, so current is taken anew here and no older entry
    // pointer may be used after this.
    current = &table.emplace_back();  // zeroed; the table grows with the listing
}

void parse_uplinks(std::string_view line, VSwitchEntry* entry)
{
    entry->uplinkCount = 0;
    // The list starts two characters past the colon, after the separating blank. With no uplinks
    // that position is the newline or past the end, and the count stays 0. "Uplinks: vmnic2,
    // vmnic3" yields two entries.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon + 2 >= line.size() ||
        !isprint(static_cast<unsigned char>(line[colon + 2])))
        return;
    std::string_view list = line.substr(colon + 2);
    while (!list.empty() && entry->uplinkCount < kMaxUplinks) {
        const size_t comma = list.find(',');
        std::string_view piece = list.substr(0, comma);
        std::string_view word = next_word(piece);
        while (!word.empty() && word.back() == ',')
            word.remove_suffix(1);
        // Empty pieces take no slot, so the stored names are contiguous from index 0 and
        // uplinkCount covers exactly those.
        if (!word.empty())
            copy_text_field(entry->uplinks[entry->uplinkCount++], word);
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
}

void VSwitchTableScan::feed(std::string_view line)
{
    std::string_view name;
    const bool names_a_switch = labelled_word(line, "Name:", &name);
    // in_block is tested as well as has_name because has_name may still be set from the previous
    // list.
    if (is_block_title(line) || (names_a_switch && (!in_block || has_name))) {
        start_block();
        if (!names_a_switch)
            return;
    }
    if (!current)
        return;
    if (names_a_switch && !has_name) {
        copy_text_field(current->name, name);
        // The flags make the first line of each label count; a repeated "MTU:" or "Uplinks:" in
        // the same block changes nothing.
        has_name = true;
    } else if (!has_mtu && labelled_number(line, "MTU:", &current->mtu)) {
        has_mtu = true;
    } else if (!has_uplinks && skip_blanks(line).substr(0, 8) == "Uplinks:") {
        parse_uplinks(line, current);
        has_uplinks = true;
    }
}

void map_switches_to_interfaces(const VSwitchEntry* table, int table_count,
                                IpInterface* interfaces, int count)
{
    for (int i = 0; i < count; ++i) {
        IpInterface& record = interfaces[i];
        for (int s = 0; s < table_count; ++s) {
            if (strcmp(record.switchName, table[s].name) != 0)
                continue;
            record.uplinkCount = table[s].uplinkCount;
            record.switchMtu = table[s].mtu;
            for (int u = 0; u < kMaxUplinks; ++u) {
                memcpy(record.uplinks[u], table[s].uplinks[u], kUplinkNameSize);
                // Indexes are cleared with the names they belong to; updateIpAddrIfIndex fills in
                // those it can resolve, and 0 remains for the others.
                record.uplinkIfIndex[u] = 0;
            }
            // The first table entry with the name wins, so standard switches come before
            // distributed ones.
            break;
        }
    }
}

int get_numIPs(const HostListing& ipv4)
{
    if (!ipv4.ran) {
        agent_debug_log("tvxNic: get_numIPs(): Unable to popen\n");
        return -1;
    }
    // A listing of 5 lines means 3 interfaces; one with headings alone or nothing gives 0,
    // distinct from the -1 of a command that did not run.
    const int lines = static_cast<int>(ipv4.lines.size());
    return lines > kHeadingLines ? lines - kHeadingLines : 0;
}

namespace {

void update_ipAddressTable(const HostListing& ipv4, IpInterface* interfaces, int count)
{
    if (!ipv4.ran) {
        agent_debug_log("tvxNic: update_ipAddressTable(): Unable to popen\n");
        return;
    }
    int filled = 0;
    // Each line after the headings takes the next record, and `filled` stops at the array's
    // length.
    for (size_t i = kHeadingLines; i < ipv4.lines.size() && filled < count; ++i)
        parse_ipv4_line(ipv4.lines[i], &interfaces[filled++]);
}

void update_ipv6_addrs(const HostListing& ipv6, IpInterface* interfaces, int count)
{
    if (!ipv6.ran) {
        agent_debug_log("tvxNic: update_ipv6_addrs(): Unable to popen\n");
        return;
    }
    for (size_t i = kHeadingLines; i < ipv6.lines.size(); ++i)
        apply_ipv6_line(ipv6.lines[i], interfaces, count);
}

void update_vswitch_names(const HostListing& interface_list, IpInterface* interfaces, int count)
{
    if (!interface_list.ran) {
        agent_debug_log("tvxNic: update_vswitch_names(): Unable to popen \n");
        return;
    }
    VSwitchNameScan scan{interfaces, count};
    for (const std::string& line : interface_list.lines)
        scan.feed(line);
}

void update_vmnic_names(const HostListing& standard, const HostListing& distributed,
                        IpInterface* interfaces, int count)
{
    // Unlike the other steps this one goes on after logging, so one list's switches are still used
    // when the other command failed.
    if (!standard.ran || !distributed.ran)
        agent_debug_log("tvxNic: update_vmnic_names(): Unable to popen \n");
    VSwitchTableScan scan;
    for (const HostListing* list : {&standard, &distributed}) {
        scan.start_list(list == &distributed);
        for (const std::string& line : list->lines)
            scan.feed(line);
    }
    map_switches_to_interfaces(scan.table.data(), static_cast<int>(scan.table.size()),
                               interfaces, count);
}

}  // namespace

int refresh_ip_interfaces(const NicListings& listings, IpInterface** interfaces, int* count)
{
    // The old array is released first, so `interfaces` must hold null or a pointer from malloc or
    // calloc, and pointers into the old list end here. Every early return below therefore leaves
    // an empty list.
    free(*interfaces);
    *interfaces = nullptr;
    *count = 0;
    const int found = get_numIPs(listings[kIpv4Interfaces]);
    if (found <= 0)
        return found < 0 ? -1 : 0;
    // Zeroed memory matters: empty texts mark fields not yet found, and apply_ipv6_line relies on
    // that to spot a record without an IPv6 address.
    auto* list = static_cast<IpInterface*>(calloc(found, sizeof(IpInterface)));
    if (!list)
        return 0;
    update_ipAddressTable(listings[kIpv4Interfaces], list, found);
    update_ipv6_addrs(listings[kIpv6Addresses], list, found);
    // Switch names must be in place before update_vmnic_names, which matches on them to hand out
    // uplinks.
    update_vswitch_names(listings[kInterfaceList], list, found);
    update_vmnic_names(listings[kStandardSwitches], listings[kDistributedSwitches], list, found);
    *interfaces = list;
    *count = found;
    return 0;
}

void updateIpAddrIfIndex(IpInterface* interfaces, int count, const IfPhys* adapters,
                         int adapter_count)
{
    for (int i = 0; i < count; ++i) {
        IpInterface& record = interfaces[i];
        const int uplinks = record.uplinkCount < kMaxUplinks ? record.uplinkCount : kMaxUplinks;
        for (int u = 0; u < uplinks; ++u) {
            for (int a = 0; a < adapter_count; ++a) {
                // strncmp stops at the adapter field's width, so a longer uplink name could match
                // on its first 16 characters alone; the length test accepts only whole names.
                if (strncmp(adapters[a].InterfaceName, record.uplinks[u], kIfNameSize) != 0 ||
                    strlen(record.uplinks[u]) >= static_cast<size_t>(kIfNameSize))
                    continue;
                record.uplinkIfIndex[u] = adapters[a].ifIndex;
                agent_debug_log("  Found PhysNic ifIndex [%d] for ifname [%s].\n",
                                adapters[a].ifIndex, record.uplinks[u]);
                break;
            }
        }
    }
}

int vmw_get_ip(const char* adapter, InterfaceSnapshot* snapshot, int count,
               const IpInterface* interfaces)
{
    // The first interface in list order wins when several share the adapter's switch. Without a
    // match the snapshot is not written, so the caller must set its defaults beforehand; macText
    // is not filled here either way.
    for (int i = 0; i < count; ++i) {
        const IpInterface& record = interfaces[i];
        const int uplinks = record.uplinkCount < kMaxUplinks ? record.uplinkCount : kMaxUplinks;
        for (int u = 0; u < uplinks; ++u) {
            if (strcmp(record.uplinks[u], adapter) != 0)
                continue;
            copy_fixed_text(snapshot->ipv4Address, record.ipv4AddressText);
            copy_fixed_text(snapshot->ipv4Netmask, record.ipv4NetmaskText);
            copy_fixed_text(snapshot->ipv4Broadcast, record.ipv4BroadcastText);
            snapshot->ipv4AddressType = record.ipv4AddressType;
            copy_fixed_text(snapshot->ipv6Address, record.ipv6AddressText);
            copy_fixed_text(snapshot->ipv6AddressCopy, record.ipv6AddressText);
            snapshot->ipv6PrefixLength = record.ipv6PrefixLength;
            snapshot->ipv6AddressType = record.ipv6AddressType;
            return 0;
        }
    }
    return 0;
}
