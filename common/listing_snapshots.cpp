#include "common/listing_snapshots.h"

#include <algorithm>
#include <mutex>

#include "host/clock.h"
#include "main/logging.h"

namespace {

struct StoredSnapshot {
    std::string command;
    time_t taken;
    ListingSnapshot listing;
};

std::mutex g_mutex;
std::vector<StoredSnapshot> g_snapshots;  // guarded by g_mutex

bool is_fresh(const StoredSnapshot& stored, time_t now)
{
    return now >= stored.taken && now - stored.taken < kListingShareSeconds;
}

// The snapshot of one run: an unread listing keeps no lines.
ListingSnapshot snapshot_of(const std::string& command, HostListing listing)
{
    if (!listing.succeeded()) {
        agent_debug_log("listings: \"%s\" could not be read (status %d): unread for every "
                        "reader\n",
                        command.c_str(), listing.status);
        listing.ran = false;
        listing.lines.clear();
    }
    return std::make_shared<const HostListing>(std::move(listing));
}

void store(const std::string& command, time_t taken, const ListingSnapshot& listing)
{
    const auto stored = std::find_if(g_snapshots.begin(), g_snapshots.end(),
                                     [&](const StoredSnapshot& s) { return s.command == command; });
    if (stored != g_snapshots.end())
        *stored = {command, taken, listing};
    else
        g_snapshots.push_back({command, taken, listing});
}

}  // namespace

ListingSnapshot listing_snapshot(const std::string& command)
{
    return listing_snapshots(std::span(&command, 1)).front();
}

std::vector<ListingSnapshot> listing_snapshots(std::span<const std::string> commands)
{
    std::vector<ListingSnapshot> snapshots(commands.size());
    std::vector<std::string> to_take;
    const time_t now = host_now();
    {
        std::lock_guard lock(g_mutex);
        for (size_t i = 0; i < commands.size(); ++i) {
            for (const StoredSnapshot& stored : g_snapshots)
                if (stored.command == commands[i] && is_fresh(stored, now))
                    snapshots[i] = stored.listing;
            if (!snapshots[i] &&
                std::find(to_take.begin(), to_take.end(), commands[i]) == to_take.end())
                to_take.push_back(commands[i]);
        }
    }
    if (to_take.empty())
        return snapshots;

    std::vector<HostListing> taken = read_listings(to_take);
    std::lock_guard lock(g_mutex);
    for (size_t t = 0; t < to_take.size(); ++t) {
        const ListingSnapshot listing = snapshot_of(to_take[t], std::move(taken[t]));
        store(to_take[t], now, listing);
        for (size_t i = 0; i < commands.size(); ++i)
            if (commands[i] == to_take[t])
                snapshots[i] = listing;
    }
    return snapshots;
}

void forget_listing_snapshots()
{
    std::lock_guard lock(g_mutex);
    g_snapshots.clear();
    g_snapshots.shrink_to_fit();
}
