// The host's VMkernel IPv4 interfaces ("vmk" interfaces), the virtual
// switch each sits on and that switch's uplink adapters: how an adapter is
// tied to an IP address. Rebuilt from localcli text at every NIC store
// rebuild.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

inline constexpr int kMaxUplinks = 32;
inline constexpr int kMaxVSwitches = 256;
inline constexpr int kUplinkNameSize = 128;
inline constexpr int kVmkNameSize = 128;
inline constexpr int kVSwitchNameSize = 64;
inline constexpr int kIpTextSize = 256;
// vmw_get_ip hands the IPv4 texts on cut to this many characters.
inline constexpr int kIpSnapshotTextSize = 32;

struct IpInterface {
    uint32_t address;  // network byte order
    uint32_t netmask;  // network byte order
    char name[kVmkNameSize];
    char switchName[kVmkNameSize];
    int32_t uplinkCount;
    char uplinks[kMaxUplinks][kUplinkNameSize];
    int32_t uplinkIfIndex[kMaxUplinks];  // 0 when no adapter has that name
    int32_t broadcastBit;  // low bit of the broadcast's last number
    int32_t switchMtu;
    int32_t ipv4AddressType;  // 1 DHCP, else 2
    int32_t ipv6AddressType;
    int32_t ipv6PrefixLength;
    char ipv4AddressText[kIpTextSize];
    char ipv6AddressText[kIpTextSize];  // the first one listed
    char ipv4NetmaskText[kIpTextSize];
    char ipv4BroadcastText[kIpTextSize];
};

struct VSwitchEntry {
    char name[kVSwitchNameSize];
    int32_t uplinkCount;
    char uplinks[kMaxUplinks][kUplinkNameSize];
    int32_t mtu;
};

// What an adapter learns from the VMkernel interface that uses it.
struct InterfaceSnapshot {
    char macText[32];
    char ipv4Address[kIpSnapshotTextSize];
    char ipv4Netmask[kIpSnapshotTextSize];
    char ipv4Broadcast[kIpSnapshotTextSize];
    int32_t ipv4AddressType;
    char ipv6Address[kIpTextSize];
    char ipv6AddressCopy[kIpTextSize];
    int32_t ipv6PrefixLength;
    int32_t ipv6AddressType;
};

struct IfPhys;
struct HostListing;

// Rebuilds the list from a rebuild's listings (nic_listings.h): a newly
// allocated array (nullptr when empty, freed by the caller with free()) and
// its length; -1 when the IPv4 list could not be read.
int refresh_ip_interfaces(const std::vector<HostListing>& listings, IpInterface** interfaces,
                          int* count);
// Number of IPv4 interfaces in "localcli network ip interface ipv4 get",
// -1 when the command could not be run.
int get_numIPs(const HostListing& ipv4);

// Each uplink index becomes the ifIndex of the adapter with that name.
void updateIpAddrIfIndex(IpInterface* interfaces, int count, const IfPhys* adapters,
                         int adapter_count);
// Fills `snapshot` from the first interface with `adapter` among its
// uplinks; 0 whether or not there is one.
int vmw_get_ip(const char* adapter, InterfaceSnapshot* snapshot, int count,
               const IpInterface* interfaces);

// ---- the steps, on text already read (one line each, newline kept) ----

// "a.b.c.d" read as four decimal numbers into an address in network order;
// the numbers read before the text stops matching count, the rest are 0.
uint32_t ipv4_network_order(std::string_view text);

// A line of "localcli network ip interface ipv4 get" into a new record.
void parse_ipv4_line(std::string_view line, IpInterface* record);
// A line of "... ipv6 address list": the first interface of that name
// without an IPv6 address yet takes it.
void apply_ipv6_line(std::string_view line, IpInterface* interfaces, int count);

// The structure listings ("ip interface list", "vswitch ... list") print
// one block per item: a title line at the line's start (the item's name),
// then indented "Label: value" lines. A block is found by its title line,
// its fields by their labels, whatever their order or the lines between
// them (releases add and drop fields); a listing without title lines starts
// a block at each "Name:" line instead.

// Reads "localcli network ip interface list" lines one at a time: each
// interface of the list takes its block's switch, the VDS name or, when that
// is "N/A", the portset.
struct VSwitchNameScan {
    IpInterface* interfaces;
    int count;
    IpInterface* current = nullptr;  // the interface whose block is being read
    bool block_named = false;        // the block's "Name:" line was read
    bool on_distributed = false;     // the block named a distributed switch
    void feed(std::string_view line);
};

// Reads the switch lists into a table of the switches they list, at most
// kMaxVSwitches: each block's "Name:", "MTU:" and "Uplinks:" (the first of
// each).
struct VSwitchTableScan {
    std::vector<VSwitchEntry> table;  // one entry per block read
    bool distributed = false;  // which list is being read
    VSwitchEntry* current = nullptr;
    bool in_block = false;
    bool has_name = false, has_mtu = false, has_uplinks = false;
    void start_list(bool is_distributed);
    void feed(std::string_view line);

private:
    void start_block();
};

// True for a line that starts a block: not blank, not indented.
bool is_block_title(std::string_view line);

// The uplink list of one "Uplinks:" line into `entry` (at most 32).
void parse_uplinks(std::string_view line, VSwitchEntry* entry);
// Each interface on a listed switch takes the switch's uplinks and MTU.
void map_switches_to_interfaces(const VSwitchEntry* table, int table_count,
                                IpInterface* interfaces, int count);
