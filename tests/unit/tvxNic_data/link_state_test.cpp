// The per-adapter link state machine that runs inside a store rebuild.
#include <gtest/gtest.h>

#include "tests/unit/tvxNic_data/trap_recorder.h"
#include "tvxNic/data_access/tvxnic.h"
#include "tvxNic/tvxNicTrap.h"

namespace {

struct Step {
    int linkEverUp, saved;  // before
    int link;
    int next_linkEverUp, next_saved;
    int trap;  // 0 none
    int condition;
};

}  // namespace

TEST(LinkState, TransitionsAndTheirTraps)
{
    const Step steps[] = {
        {-1, 0, kLinkUp, 1, 1, 0, 2},     // first evaluation, up
        {-1, 0, kLinkDown, 2, 2, 0, 1},   // first evaluation, down: never up
        {2, 2, kLinkDown, 2, 2, 0, 1},    // still never up
        {2, 2, kLinkUp, 1, 1, kTvxNicTrapConnectivityRestored, 2},  // first link-up
        {1, 1, kLinkDown, 1, 2, kTvxNicTrapConnectivityLost, 4},
        {1, 2, kLinkUp, 1, 1, kTvxNicTrapConnectivityRestored, 2},
        {1, 1, kLinkUp, 1, 1, 0, 2},
        {1, 2, kLinkDown, 1, 2, 0, 4},
        {1, 0, kLinkUp, 1, 1, 0, 2},      // driver never answered before: no trap
    };
    statusRemap = 1;
    for (const Step& s : steps) {
        TrapRecorder::sent.clear();
        IfPhys phys{};
        phys.linkEverUp = s.linkEverUp;
        phys.savedLinkStatus = s.saved;
        evaluate_link_state(&phys, 3, s.link);
        const std::string label = std::to_string(s.linkEverUp) + "," + std::to_string(s.saved) +
                                  " link " + std::to_string(s.link);
        EXPECT_EQ(phys.linkEverUp, s.next_linkEverUp) << label;
        EXPECT_EQ(phys.savedLinkStatus, s.next_saved) << label;
        EXPECT_EQ(phys.condition, s.condition) << label;
        EXPECT_EQ(phys.state, s.condition) << label;
        EXPECT_EQ(phys.status, s.condition) << label;
        if (s.trap) {
            ASSERT_EQ(TrapRecorder::sent.size(), 1u) << label;
            EXPECT_EQ(TrapRecorder::sent[0], std::make_pair(s.trap, 3)) << label;
            EXPECT_GT(phys.lastChange, 0) << label;
        } else {
            EXPECT_TRUE(TrapRecorder::sent.empty()) << label;
            EXPECT_EQ(phys.lastChange, 0) << label;
        }
    }
    statusRemap = 0;
}

TEST(LinkState, UnknownSavedStatusReadsAsOther)
{
    statusRemap = 1;
    TrapRecorder::sent.clear();
    IfPhys phys{};
    phys.linkEverUp = 1;
    phys.savedLinkStatus = 7;
    evaluate_link_state(&phys, 0, 7);
    EXPECT_EQ(phys.savedLinkStatus, kLinkUnknown);
    EXPECT_EQ(phys.condition, 1);
    EXPECT_TRUE(TrapRecorder::sent.empty());
    statusRemap = 0;
}

TEST(LinkState, WithoutRemapOnlyStatusFollowsState)
{
    const std::pair<int, int> cases[] = {{2, 2}, {4, 4}, {1, 1}, {3, 1}, {0, 1}};
    for (const auto& [state, status] : cases) {
        IfPhys phys{};
        phys.state = state;
        phys.condition = 9;
        phys.linkEverUp = -1;
        phys.savedLinkStatus = 1;
        evaluate_link_state(&phys, 0, kLinkDown);
        EXPECT_EQ(phys.status, status) << state;
        EXPECT_EQ(phys.condition, 9);
        EXPECT_EQ(phys.linkEverUp, -1);
        EXPECT_EQ(phys.savedLinkStatus, 1);
    }
}
