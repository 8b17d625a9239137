// The NIC store: one record per physical adapter (vmnic) and one logical
// interface record beside it, the VMkernel IP interfaces with their switch
// uplinks, and the IPv4 route list. Every network table load and the link
// monitor read it through iGetLogicalInfo, which rebuilds it at most once
// a minute (or at once when the link monitor asks for it). A rebuild that
// finds a link lost or restored keeps a link event for the link monitor,
// which sends the traps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

#include "common/text_field.h"

#include "tvxNic/data_access/vmk_interfaces.h"

inline constexpr int kIfNameSize = 16;
inline constexpr int kNicTextSize = 256;
inline constexpr int kNicDriverVersionSize = 128;
inline constexpr int kBdfTextSize = 16;

// Link status as the NIC management library reports it, and as the store
// remembers what it last acted upon.
inline constexpr int kLinkNeverSeen = 0;
inline constexpr int kLinkUp = 1;
inline constexpr int kLinkDown = 2;
inline constexpr int kLinkUnknown = 4;

inline constexpr int kPciVendorIntel = 0x8086;
inline constexpr int kPciVendorMellanox = 0x15B3;

// One line of "localcli network nic list", used while the adapter list is
// read.
struct NicDevice {
    int32_t native;  // 1 when the adapter has no vmkdriver character node
    int32_t devNum;  // N of "vmnicN"
    char devName[128];
    char bdfStr[kBdfTextSize];
    char driver[128];
    int32_t segment, bus, device, function;
};

struct IfPhys {
    uint16_t vendorId, deviceId, subsystemVendorId, subsystemId;
    char InterfaceName[kIfNameSize];
    int32_t ifIndex;
    uint8_t indexOctets[4];  // ifIndex, least significant byte first
    int32_t constant255;
    uint8_t macAddress[6];
    int32_t slot;   // -1 unknown
    int32_t devfn;  // ((device * 8) & 0x7F8) | function
    int32_t constant0;
    int32_t irq;
    int32_t constantMinus1;
    int32_t constant0Second;
    int32_t port;  // 1-based port on the adapter, -1 unknown
    int32_t constantMinus1Second;
    int32_t bus;     // -1 when the bus text could not be read
    int32_t duplex;  // 3 full, 2 otherwise
    int32_t condition;
    int32_t status;
    int32_t state;
    int32_t constant1;
    int32_t speedCode;
    uint32_t counters[15];
    char slotText[kNicTextSize];  // "Slot %d", or empty
    char busInfo[kNicTextSize];
    uint32_t speedMbps;
    char partNumber[kNicTextSize];
    uint32_t counters2[2];  // octets received, sent
    char productName[kNicTextSize];
    int32_t constantMinus1Third;
    char firmwareVersion[kNicTextSize];
    int32_t mtu;
    int32_t savedLinkStatus;  // kLink*: the status last acted upon
    // The interface table's packet counters: unicast in, non-unicast in,
    // unicast out, non-unicast out, discards in, discards out.
    uint32_t counters6[6];
    // The 64-bit counters of ifXTable, whole: octets received and sent
    // (0x10, 0x18), packets received and sent (0x38, 0x08).
    uint64_t octets64[2];
    uint64_t packets64[2];
    // -1 until the first evaluation after the adapter list was read, then
    // the first status seen; 1 once the link has been up.
    int32_t linkEverUp;
    int64_t lastChange;  // system uptime (s) at the last reported change
    char driverName[kNicTextSize];
    char driverVersion[kNicDriverVersionSize];
    int32_t devNum, native;
    char bdfStr[kBdfTextSize];
    int32_t pciSegment, pciBus, pciDevice, pciFunction;  // from the adapter list
};

struct IfLog {
    char name[kIfNameSize];
    int32_t index;
    uint8_t indexOctets[4];
    char description[kNicTextSize];  // "Logical Interface for <name>"
    int32_t constant2;
    int32_t adapterCount;  // 1
    int32_t conditionOk;   // 1 when the adapter's condition is ok
    uint8_t MapPhysicalAdapters[16];  // byte 0: the adapter's ifIndex
    int32_t constant2Second;
    int32_t condition;
    int32_t status;  // 2 ok, 5 failed, else 1
    int32_t constant0;
    char emptyText[kNicTextSize];
    char busInfo[kNicTextSize];
    uint32_t speed;  // Mbit/s
    int32_t countedTextLength;
    char countedText[kNicTextSize];
    // The VMkernel interface whose switch has this adapter as an uplink.
    char ipv4Address[kNicTextSize];  // empty when none
    char ipv6Address[kNicTextSize];  // "N/A" when none
    char ipv4Netmask[kNicTextSize];
    char ipv4Broadcast[kNicTextSize];
    int32_t ipv4AddressType;  // 1 DHCP, else 2
    int32_t ipv6AddressType;
};

// One IPv4 route of the VMkernel stack; addresses in network byte order.
struct RouteEntry {
    int32_t destination;
    int32_t mask;
    int32_t interfaceAddress;  // the named vmk interface's address, 0 unknown
    int32_t interfaceIndex;    // that interface's first uplink ifIndex, 0 none
    int32_t type;
    int32_t protocol;
    int32_t age;
    int32_t metrics[5];
};

struct NicMibVars {
    int32_t MibCondition;
    int32_t MapOverallCondition;
    int32_t logCount;
    IfLog* log;
    int32_t physCount;
    IfPhys* phys;
    int32_t ipInterfaceCount;
    IpInterface* ipInterfaces;
    int32_t routeCount;
    RouteEntry* routes;
};

// A link the rebuild found lost or restored: the adapter at `position`
// (0-based in the store) now has link status `linkStatus` (kLinkUp or
// kLinkDown).
struct NicLinkEvent {
    int position;
    int linkStatus;
};

// Adapters found by the last adapter list read; -1 after an allocation
// failure (the list is read again at the next rebuild).
extern int iNicProcFileCount;
// Time (s) of the next allowed rebuild; 0 forces one at the next call.
extern time_t iTimeToRecache;
// Set during a rebuild that re-evaluates link states.
extern int statusRemap;

// Once; later calls return 0 at once. Builds the NIC PCI table; both
// conditions of the store start at ok.
int InitLibTvxNic();
// Frees the store and the NIC PCI table; the next InitLibTvxNic starts over.
void DeinitLibTvxNic();

// 0 when locked (initialising the store first when needed).
int lock_mibvar_mutex();
int unlock_mibvar_mutex();

// The store, rebuilt first when its time has come. Never null.
NicMibVars* iGetLogicalInfo();
// The store as the last rebuild left it (the link monitor's scan reads it
// so, and rebuilds only when it finds a link changed). Never null.
NicMibVars* nic_store();
// 1 once the adapter list has been read.
int nic_store_initialized();

// The link events of the rebuilds since the last call, in the order found.
std::vector<NicLinkEvent> take_nic_link_events();

// The link monitor's probe: 1 up, 2 down, or the record's savedLinkStatus
// when the adapter's properties cannot be read.
int get_phys_link_status_native_common(IfPhys* phys);

// The evaluation of one adapter's link during a rebuild: with statusRemap
// set, compares `link_status` with the saved one and sets the adapter's
// condition, status and state; without it only status follows state.
// Returns the new status when the link was lost or restored (a link event:
// the change is reported and lastChange set), else 0.
int evaluate_link_state(IfPhys* phys, int link_status);

// Copies one fixed text field into another, cut to the target's width.
template <size_t N, size_t M>
inline void copy_fixed_text(char (&field)[N], const char (&source)[M])
{
    copy_text_field(field, N, source, M);
}
