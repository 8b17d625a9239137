// The two process-wide status arrays served by the host OS group, into which
// every MIB group writes its record and its condition.
#pragma once

#include <cstddef>

// 20 records of 4 bytes; record N belongs to the group numbered N under
// tvxEnterprise: flag, condition, MIB revision major, minor.
inline constexpr size_t kTvxHostMibStatusArraySize = 80;
// One condition byte per slot (10 SAS, 12 IDE, 13 FC, 14 network, 18 iSCSI).
inline constexpr size_t kTvxHostMibHealthStatusArraySize = 64;

extern unsigned char tvxHostMibStatusArray[kTvxHostMibStatusArraySize];
extern unsigned char tvxHostMibHealthStatusArray[kTvxHostMibHealthStatusArraySize];

// Zeroes both arrays (start-up, before any group initialises).
void clear_host_status_arrays();

// A group initialiser announces itself: flag 1, condition ok, its revision.
void set_group_status_record(unsigned group, unsigned char revision_major,
                             unsigned char revision_minor);

// A roll-up writes the group's condition into its status record and, when
// the group owns one (health_slot >= 0), into its health-status slot.
void set_group_condition(unsigned group, int health_slot, int condition);
