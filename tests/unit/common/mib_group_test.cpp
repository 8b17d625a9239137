// A group's identity and what it writes into the two status arrays.
#include <gtest/gtest.h>

#include <vector>

#include "common/condition.h"
#include "common/mib_group.h"

namespace {

std::vector<unsigned char> record_of(unsigned arc)
{
    return {tvxHostMibStatusArray + 4 * arc, tvxHostMibStatusArray + 4 * arc + 4};
}

int bytes_set()
{
    int count = 0;
    for (unsigned char byte : tvxHostMibStatusArray)
        count += byte != 0;
    for (unsigned char byte : tvxHostMibHealthStatusArray)
        count += byte != 0;
    return count;
}

TEST(MibGroup, AnnouncementAndRollUpWriteTheRecordAndTheSlot)
{
    const struct {
        const char* what;
        MibGroup group;
        std::vector<unsigned char> record;  // after the announcement; empty: none
        int slot_value;                     // of the group's slot after it
    } cases[] = {
        {"record and slot", {18, 14, 1, 45}, {1, 2, 1, 45}, 2},
        {"record, no slot", {11, kNoHealthSlot, 1, 35}, {1, 2, 1, 35}, 0},
        {"arc beyond the records", {169, 18, 1, 2}, {}, 2},
        {"no revision: no record", {1, kNoHealthSlot, 0, 0}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_host_status_arrays();
        announce_mib_group(c.group);
        const int written = (c.record.empty() ? 0 : 4) + (c.group.health_slot >= 0 ? 1 : 0);
        EXPECT_EQ(bytes_set(), written);
        if (!c.record.empty()) {
            EXPECT_EQ(record_of(c.group.arc), c.record);
        }
        if (c.group.health_slot >= 0) {
            EXPECT_EQ(tvxHostMibHealthStatusArray[c.group.health_slot], c.slot_value);
        }

        set_mib_group_condition(c.group, TVX_CONDITION_FAILED);
        EXPECT_EQ(bytes_set(), written);
        if (!c.record.empty()) {
            EXPECT_EQ(record_of(c.group.arc),
                      (std::vector<unsigned char>{1, 4, c.record[2], c.record[3]}));
        }
        const int served = c.record.empty() && c.group.health_slot < 0 ? 0 : TVX_CONDITION_FAILED;
        EXPECT_EQ(mib_group_condition(c.group), served);
    }
}

TEST(MibGroup, ASlotOutsideTheArrayIsNeverWritten)
{
    clear_host_status_arrays();
    const MibGroup beyond = {19, 64, 1, 1};
    announce_mib_group(beyond);
    set_mib_group_condition(beyond, TVX_CONDITION_DEGRADED);
    EXPECT_EQ(record_of(19), (std::vector<unsigned char>{1, 3, 1, 1}));
    EXPECT_EQ(bytes_set(), 4);
    EXPECT_EQ(mib_group_condition(beyond), TVX_CONDITION_DEGRADED);
}

}  // namespace
