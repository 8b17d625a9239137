// The network group's roll-up over its adapters, in store order.
#include <gtest/gtest.h>

#include <vector>

#include "tvxNic/data_access/nic_conditions.h"

namespace {

struct Adapter {
    int condition;
    int linkEverUp;
};

int roll_up(const std::vector<Adapter>& adapters)
{
    int result = 2;
    for (const Adapter& a : adapters)
        result = fold_nic_condition(result, a.condition, a.linkEverUp);
    return result;
}

TEST(NicRollup, WorstAdapterWinsButNeverUpPortsDoNotDegrade)
{
    const struct {
        const char* what;
        std::vector<Adapter> adapters;
        int expected;
    } cases[] = {
        {"no adapter", {}, 2},
        {"all up", {{2, 1}, {2, 1}}, 2},
        {"one lost", {{2, 1}, {4, 1}, {2, 1}}, 4},
        {"never up", {{1, 2}, {2, 1}}, 2},
        {"unknown after being up", {{1, 1}}, 1},
        {"a later never-up port turns other back to ok", {{1, 1}, {1, 2}}, 2},
        {"degraded stays over other", {{3, 1}, {1, 1}, {1, 2}}, 3},
        {"failed stays over degraded", {{4, 1}, {3, 1}}, 4},
        {"degraded after failed", {{3, 1}, {4, 1}}, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(roll_up(c.adapters), c.expected) << c.what;
}

}  // namespace
