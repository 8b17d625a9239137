// The shared listing snapshots on a fixture host: one run per listing within
// the sharing window, whoever asks; a new run after it; only the stale ones
// of several taken together run; a failed command is unread for every
// reader alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/listing_snapshots.h"
#include "tests/unit/tvxHost/host_fixture.h"

namespace {

class ListingSnapshots : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeClock::install();
        host.set_output("lister", "first\nsecond\n", "devices");
        host.set_output("lister", "one path\n", "paths");
    }
    void TearDown() override
    {
        forget_listing_snapshots();
        FakeClock::uninstall();
    }

    FixtureHost host;
};

const std::string kDevices = "lister devices";
const std::string kPaths = "lister paths";

TEST_F(ListingSnapshots, ReadersWithinTheWindowShareOneRun)
{
    const ListingSnapshot first = listing_snapshot(kDevices);
    ASSERT_TRUE(first->ran);
    EXPECT_EQ(first->lines, (std::vector<std::string>{"first\n", "second\n"}));

    struct Step {
        long long seconds_later;  // after the run before
        bool runs_again;
    };
    const Step steps[] = {
        {0, false},
        {kListingShareSeconds - 1, false},
        {1, true},  // the window has passed: a new run, whose window starts now
        {kListingShareSeconds - 1, false},
        {-kListingShareSeconds, true},  // a clock set back before the run: its age is unknown
    };
    int runs = host.calls("lister");
    ListingSnapshot last = first;
    for (const Step& step : steps) {
        FakeClock::now += step.seconds_later;
        const ListingSnapshot taken = listing_snapshot(kDevices);
        runs += step.runs_again ? 1 : 0;
        EXPECT_EQ(host.calls("lister"), runs) << "after " << step.seconds_later << " s";
        EXPECT_EQ(taken == last, !step.runs_again) << "after " << step.seconds_later << " s";
        last = taken;
    }
    // A reader keeps the snapshot it was handed while the store moves on.
    EXPECT_EQ(first->lines.size(), 2u);
}

TEST_F(ListingSnapshots, OnlyTheStaleOnesOfSeveralRun)
{
    const ListingSnapshot devices = listing_snapshot(kDevices);
    FakeClock::now += kListingShareSeconds - 1;
    const std::string both[] = {kPaths, kDevices};
    const std::vector<ListingSnapshot> taken = listing_snapshots(both);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0]->lines, std::vector<std::string>{"one path\n"});
    EXPECT_EQ(taken[1], devices);
    EXPECT_EQ(host.calls("lister"), 2);  // the devices once, the paths once
}

TEST_F(ListingSnapshots, AFailedCommandIsUnreadForEveryReader)
{
    host.set_exit_status("lister", 1, "devices");  // it prints its lines, then fails
    for (int reader = 0; reader < 2; ++reader) {
        const ListingSnapshot devices = listing_snapshot(kDevices);
        EXPECT_FALSE(devices->ran);
        EXPECT_TRUE(devices->lines.empty());
    }
    EXPECT_EQ(host.calls("lister"), 1);

    const std::string missing = "no-such-command-here";
    EXPECT_FALSE(listing_snapshot(missing)->ran);

    host.set_exit_status("lister", 0, "devices");
    EXPECT_TRUE(listing_snapshot(kDevices)->ran);
}

}  // namespace
