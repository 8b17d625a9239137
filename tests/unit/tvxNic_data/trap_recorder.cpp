#include "tests/unit/tvxNic_data/trap_recorder.h"

#include "tvxNic/tvxNicTrap.h"

std::vector<std::pair<int, int>> TrapRecorder::sent;

int send_tvxnic_trap(int trap_number, int physNicIndex)
{
    TrapRecorder::sent.emplace_back(trap_number, physNicIndex);
    return 0;
}
