// The per-adapter link state machine that runs inside a store rebuild, and
// the link events it reports.
#include <gtest/gtest.h>

#include <string>

#include "tvxNic/data_access/tvxnic.h"

namespace {

struct Step {
    int linkEverUp, saved;  // before
    int link;
    int next_linkEverUp, next_saved;
    int reported;  // the link event's new status; 0 none
    int condition;
};

}  // namespace

TEST(LinkState, TransitionsAndTheirTraps)
{
    const Step steps[] = {
        {-1, 0, kLinkUp, 1, 1, 0, 2},     // first evaluation, up
        {-1, 0, kLinkDown, 2, 2, 0, 1},   // first evaluation, down: never up
        {2, 2, kLinkDown, 2, 2, 0, 1},    // still never up
        {2, 2, kLinkUp, 1, 1, kLinkUp, 2},  // first link-up
        {1, 1, kLinkDown, 1, 2, kLinkDown, 4},
        {1, 2, kLinkUp, 1, 1, kLinkUp, 2},
        {1, 1, kLinkUp, 1, 1, 0, 2},
        {1, 2, kLinkDown, 1, 2, 0, 4},
        {1, 0, kLinkUp, 1, 1, 0, 2},      // driver never answered before: no event
    };
    statusRemap = 1;
    for (const Step& s : steps) {
        IfPhys phys{};
        phys.linkEverUp = s.linkEverUp;
        phys.savedLinkStatus = s.saved;
        const int reported = evaluate_link_state(&phys, s.link);
        const std::string label = std::to_string(s.linkEverUp) + "," + std::to_string(s.saved) +
                                  " link " + std::to_string(s.link);
        EXPECT_EQ(phys.linkEverUp, s.next_linkEverUp) << label;
        EXPECT_EQ(phys.savedLinkStatus, s.next_saved) << label;
        EXPECT_EQ(phys.condition, s.condition) << label;
        EXPECT_EQ(phys.state, s.condition) << label;
        EXPECT_EQ(phys.status, s.condition) << label;
        EXPECT_EQ(reported, s.reported) << label;
        if (s.reported) {
            EXPECT_GT(phys.lastChange, 0) << label;
        } else {
            EXPECT_EQ(phys.lastChange, 0) << label;
        }
    }
    statusRemap = 0;
}

TEST(LinkState, UnknownSavedStatusReadsAsOther)
{
    statusRemap = 1;
    IfPhys phys{};
    phys.linkEverUp = 1;
    phys.savedLinkStatus = 7;
    EXPECT_EQ(evaluate_link_state(&phys, 7), 0);
    EXPECT_EQ(phys.savedLinkStatus, kLinkUnknown);
    EXPECT_EQ(phys.condition, 1);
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
        EXPECT_EQ(evaluate_link_state(&phys, kLinkDown), 0);
        EXPECT_EQ(phys.status, status) << state;
        EXPECT_EQ(phys.condition, 9);
        EXPECT_EQ(phys.linkEverUp, -1);
        EXPECT_EQ(phys.savedLinkStatus, 1);
    }
}
