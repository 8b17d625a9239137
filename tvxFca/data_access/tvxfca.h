// The FC adapter table: one entry per port of every adapter the first whole
// inventory of the HBA API libraries listed, filled from the adapter and
// port attributes, the maker's extended attributes (PCI location,
// subsystem ID), the PCI inventory (slot), the SMBIOS firmware inventory,
// and ESXi's link state. Entries never move, so a port always has the same
// entry: each adapter keeps the entries it was given then, one per port it
// reported. An adapter that could not be read then has one entry until it
// first is, when the entries of its other ports are added at the end of
// the table.
//
// The vendor libraries are never called here: each inventory is taken by
// the HBA child (fc_inventory_child.h), one at a time, and the table is
// updated from what it handed back. An adapter is known across
// inventories by its library and its name; one the inventory does not hold
// (its child hung or crashed first) has its ports unread.
//
// Every failure of a vendor call is reported through fc_call_log.h.
//
// The table's loader (the FC group's) refreshes it with the table's mutex
// held; calls go one way, nothing here calls the group's code.
#pragma once

#include "tvxFca/data_access/snia_hbaapi.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tvxFca/data_access/fc_inventory.h"
#include "tvxFca/data_access/tvxfc_vendor.h"

// The adapter's part of an entry: the same in the entries of all its ports.
struct FcAdapterFields {
    uint32_t adapterIndex;  // position in the HBA API adapter list
    HBA_HANDLE adapterHandle;
    char adapterName[128];
    char manufacturer[128];
    char serialNumber[128];
    char model[128];
    char modelName[256];  // from the storage model table (written by the table's loader)
    char nodeWwnText[128];  // 16 lower-case hex digits
    HBA_WWN nodeWwn;
    char driverVersion[64];
    char optionRomVersion[64];
    char firmwareVersion[64];  // the adapter's, or the firmware inventory's
    uint32_t numberOfPorts;
    char driverName[64];
    uint32_t slot;
    uint32_t subsystemId;
    uint8_t pciBus;
    uint8_t pciDevFn;
    uint8_t pciDomain;
    uint8_t pciInfoRead;  // 1 once the extended attributes were read
};

// The port's own part.
struct FcPortFields {
    HBA_WWN portWwn;
    char portWwnText[128];
    uint32_t portState;  // HBA_PORTSTATE_*, corrected by the OS link state
    int32_t previousPortState;  // -1 before the first load (kept by the table's loader)
    uint32_t portIndex;  // 0-based on the adapter
    // 1 when the latest update read the port's state; 0 when its adapter
    // could not be opened or read, or its own attributes could not be (the
    // other fields then hold what was read last).
    uint8_t portStateRead;
};

struct FcHbaEntry {
    FcAdapterFields adapter;
    FcPortFields port;
};

extern FcHbaEntry* FCHbaTbl;  // nullptr until a whole inventory found adapters
extern int FcHbaEntryCount;
extern int FcAdapterCount;
extern int FcFirstPass;  // 1 until the end of the table's first load

// Takes the first inventory and lays the table out from it (once, before
// the table is registered); the table's first load reads that inventory.
// tvxFca_deinit releases it all (module shutdown), a child still running
// included.
void tvxFca_init();
void tvxFca_deinit();

// Updates every adapter and port from an inventory, then corrects port
// states from ESXi's link state; reports what the inventory's calls came
// to. The first whole inventory lays the table out when tvxFca_init's was
// not whole. The caller holds the table's mutex.
void updateFcHbaTable(const FcInventory& inventory);

// True when the latest inventory was not whole, or found libraries listed
// and none of them usable: the host's FC adapters go unwatched.
bool fc_adapters_unwatched();

// ---- refreshes: one inventory at a time ------------------------------------------

// Starts the HBA child unless one runs or an inventory waits to be loaded
// (or the first whole inventory found no adapters: nothing to refresh).
void fc_refresh_start();
// Takes what the running child sent; true once an inventory waits.
bool fc_refresh_ready();
// What the running child's records arrive on (-1 when none runs).
int fc_refresh_fd();
// The inventory that waits; without one, the running child's (waited for),
// or a new one taken now; nothing when there is nothing to refresh. The
// agent waits only at its first load (unit tests at every load); the
// periodic refreshes load what fc_refresh_ready() found.
std::optional<FcInventory> fc_refresh_take();

// The table's mutex, never waited for: the only other holder can be a load
// further up the same thread (a trap's event pass), whose data must not be
// touched. 0, or -1 when it is held or the table was never initialised.
int lock_fca_mutex();
void unlock_fca_mutex();

// The entry's dump for the debug log.
void dump_fc_hba_entry(const FcHbaEntry& entry);

// ---- the rules, over plain records ---------------------------------------------

// A vendor's attribute text (a fixed field that need not be terminated):
// everything after its last character in 0x21..0x7D dropped, runs of blanks
// made one.
std::string cleaned_attribute_text(const char* field, size_t size);

// 16 lower-case hex digits.
std::string wwn_text(const HBA_WWN& wwn);

void copy_adapter_attributes(const HBA_ADAPTERATTRIBUTES& attributes, FcAdapterFields* adapter);
void copy_port_attributes(const HBA_PORTATTRIBUTES& attributes, FcPortFields* port);
// Subsystem ID and PCI location (a domain of 255 stored as 0); marks them read.
void copy_vendor_pci_info(const TvxFcAdapterAttributes2& extended, FcAdapterFields* adapter);

// One line of ESXi's adapter list applied to the entries: the first entry
// that matches has its port state corrected. True when one matched.
bool apply_os_fc_link_line(std::string_view line, FcHbaEntry* entries, int count);
