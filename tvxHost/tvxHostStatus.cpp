#include "tvxHost/tvxHostStatus.h"

#include <cstring>

#include "common/condition.h"

unsigned char tvxHostMibStatusArray[kTvxHostMibStatusArraySize];
unsigned char tvxHostMibHealthStatusArray[kTvxHostMibHealthStatusArraySize];

void clear_host_status_arrays()
{
    memset(tvxHostMibStatusArray, 0, sizeof(tvxHostMibStatusArray));
    memset(tvxHostMibHealthStatusArray, 0, sizeof(tvxHostMibHealthStatusArray));
}

void set_group_status_record(unsigned group, unsigned char revision_major,
                             unsigned char revision_minor)
{
    if (4 * group + 3 >= kTvxHostMibStatusArraySize)
        return;
    unsigned char* record = tvxHostMibStatusArray + 4 * group;
    record[0] = 1;
    record[1] = TVX_CONDITION_OK;
    record[2] = revision_major;
    record[3] = revision_minor;
}

void set_group_condition(unsigned group, int health_slot, int condition)
{
    if (4 * group + 1 < kTvxHostMibStatusArraySize)
        tvxHostMibStatusArray[4 * group + 1] = static_cast<unsigned char>(condition);
    if (health_slot >= 0 && static_cast<size_t>(health_slot) < kTvxHostMibHealthStatusArraySize)
        tvxHostMibHealthStatusArray[health_slot] = static_cast<unsigned char>(condition);
}
