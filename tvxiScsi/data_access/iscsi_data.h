// The iSCSI store: the host's iSCSI adapters (counted once, when the module
// starts), their target portals, sessions and the sessions' connections,
// read from ESXi's "localcli iscsi" listings. get_all_iscsi_data refreshes
// them together at most every two minutes, the lists side by side, each
// counted from its own lines; every reader holds the iSCSI
// lock while it refreshes and reads. The lock is an error-checking mutex:
// a reader that already holds it (a table load nested in a trap's event
// pass) fails to take it instead of waiting for itself.
#pragma once

#include <cstddef>
#include <ctime>
#include <string_view>

#include "tvxiScsi/data_access/iscsi_records.h"

inline constexpr int kIscsiRefreshInterval = 120;

// Set once the adapter table exists (at least one adapter at start-up).
extern int iScsiInitialized;
// The adapter count, fixed at initialisation.
extern int NumiScsiHost;
// Time (s) of the next refresh; 0 makes the next call refresh.
extern time_t iscsi_timeToRefresh;

// What the last refresh found. A list whose command could not be run (or
// whose table could not be allocated) is not `listed`: its readers keep
// what they had; a listed one with no rows means the host has none.
struct IscsiTables {
    const IscsiHbaRecord* hbas;
    int hbaCount;
    const IscsiPortalRecord* portals;
    int portalCount;
    bool portalsListed;
    const IscsiSessionRecord* sessions;
    int sessionCount;
    bool sessionsListed;
    const IscsiConnectionRecord* connections;
    int connectionCount;
    bool connectionsListed;
};

// Counts the adapters and, when there are any, reads everything once.
// Called again after initialisation it only refreshes.
void init_iscsi_data();
// Refreshes adapters, portals, sessions and connections, in that order,
// when the refresh is due. The caller holds the lock.
void get_all_iscsi_data();
// The tables as the last refresh left them. The caller holds the lock.
IscsiTables iscsi_tables();

// 0, or the error number (logged).
int lock_iscsi_mutex();
int unlock_iscsi_mutex();

// The hbaIndex of the adapter with this name; 0 when none has it. Whole
// names only: "vmhba6" is not "vmhba64", and an empty name is nobody's.
int iscsi_hba_index_by_name(std::string_view name);
// Copies the description of adapter `hbaIndex` (1 to NumiScsiHost) into
// `destination`; an empty text for any other index.
void iscsi_hba_description(int hbaIndex, char* destination, size_t size);

// Frees every table, destroys the lock and leaves the module uninitialised.
void deinit_iscsi_data();
