// Who a MIB group is, and its place in the two process-wide status arrays
// that the host group serves: every group announces itself there when it
// starts and writes its rolled-up condition there afterwards, always through
// the functions below.
#pragma once

#include <cstddef>

// 20 records of 4 bytes; record N belongs to the group numbered N under
// tvxEnterprise: flag, condition, MIB revision major, minor.
inline constexpr size_t kTvxHostMibStatusArraySize = 80;
// One condition byte per slot (10 SAS, 12 IDE, 13 FC, 14 network, 18 iSCSI).
inline constexpr size_t kTvxHostMibHealthStatusArraySize = 64;

extern unsigned char tvxHostMibStatusArray[kTvxHostMibStatusArraySize];
extern unsigned char tvxHostMibHealthStatusArray[kTvxHostMibHealthStatusArraySize];

inline constexpr int kNoHealthSlot = -1;

// One constant per group, beside the group's module (tvxNic_group in
// tvxNic.h). A group has a status record when it has a MIB revision and
// its arc numbers one of the 20 records; a group without a health slot
// keeps its condition in its record alone.
struct MibGroup {
    unsigned arc;  // number under tvxEnterprise
    int health_slot;
    unsigned char revision_major;  // 0: no revision, so no status record
    unsigned char revision_minor;
};

// Zeroes both arrays (start-up, before any group initialises).
void clear_host_status_arrays();

// At the group's start: its record gets flag 1, condition ok and its
// revision, its health slot ok.
void announce_mib_group(const MibGroup& group);

// A roll-up: the condition goes into the group's record and health slot.
void set_mib_group_condition(const MibGroup& group, int condition);

// What the group's condition object serves: its health slot, or the
// condition byte of its record for a group without a slot (0 when it has
// neither).
int mib_group_condition(const MibGroup& group);
