#include "common/mib_group.h"

#include <cstring>

#include "common/condition.h"

unsigned char tvxHostMibStatusArray[kTvxHostMibStatusArraySize];
unsigned char tvxHostMibHealthStatusArray[kTvxHostMibHealthStatusArraySize];

namespace {

constexpr size_t kStatusRecordSize = 4;

unsigned char* status_record(const MibGroup& group)
{
    if (group.revision_major == 0 ||
        group.arc >= kTvxHostMibStatusArraySize / kStatusRecordSize)
        return nullptr;
    return tvxHostMibStatusArray + kStatusRecordSize * group.arc;
}

unsigned char* health_slot(const MibGroup& group)
{
    if (group.health_slot < 0 ||
        static_cast<size_t>(group.health_slot) >= kTvxHostMibHealthStatusArraySize)
        return nullptr;
    return tvxHostMibHealthStatusArray + group.health_slot;
}

// The one writer of a group's status: the condition always goes to both
// places, an announcement also fills the rest of the record.
void write_group_status(const MibGroup& group, int condition, bool announce)
{
    if (unsigned char* record = status_record(group)) {
        record[1] = static_cast<unsigned char>(condition);
        if (announce) {
            record[0] = 1;
            record[2] = group.revision_major;
            record[3] = group.revision_minor;
        }
    }
    if (unsigned char* slot = health_slot(group))
        *slot = static_cast<unsigned char>(condition);
}

}  // namespace

void clear_host_status_arrays()
{
    memset(tvxHostMibStatusArray, 0, sizeof(tvxHostMibStatusArray));
    memset(tvxHostMibHealthStatusArray, 0, sizeof(tvxHostMibHealthStatusArray));
}

void announce_mib_group(const MibGroup& group)
{
    write_group_status(group, TVX_CONDITION_OK, true);
}

void set_mib_group_condition(const MibGroup& group, int condition)
{
    write_group_status(group, condition, false);
}

int mib_group_condition(const MibGroup& group)
{
    if (const unsigned char* slot = health_slot(group))
        return *slot;
    const unsigned char* record = status_record(group);
    return record ? record[1] : 0;
}
