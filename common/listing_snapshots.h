// Host listings shared by their readers: the one place where the data side
// takes the output of a listing command that more than one module reads
// (the storage adapter, device and path lists, "ps -cCu", the IP listings).
//
// A snapshot is one run of the command, kept for kListingShareSeconds: every
// reader within that window gets the same snapshot, so a cold walk or a
// round of periodic checks runs each listing once however many groups read
// it; a reader after the window takes the listing anew. The window is
// shorter than any reader's own interval, so no reader is ever handed the
// snapshot of its own previous turn.
//
// A listing whose command did not run to its end or exited non-zero is
// unread, the same for every reader: its snapshot has `ran` false and no
// lines, and the store logs the failure once per snapshot. Each reader keeps
// what an unread listing means to it (rows as they were, a fallback).
//
// Snapshots are immutable and held by shared pointers, so a reader keeps
// the one it was handed while the store moves on to the next; the store's
// own state is guarded by one lock, which is never held while a command
// runs.
#pragma once

#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/host_lines.h"

inline constexpr int kListingShareSeconds = 10;

using ListingSnapshot = std::shared_ptr<const HostListing>;

// The snapshot of `command`'s listing (lines of the default line size).
ListingSnapshot listing_snapshot(const std::string& command);

// The snapshots of several listings, in the commands' order; those that
// have to be taken run side by side (one command batch).
std::vector<ListingSnapshot> listing_snapshots(std::span<const std::string> commands);

// Drops every snapshot: the next reader of each listing takes it anew (the
// host's output changed under a test; the agent's shutdown).
void forget_listing_snapshots();
