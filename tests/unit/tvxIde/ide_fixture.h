// A host with a SATA controller, two local ATA disks in its storage
// listings (an SSD and a rotating disk, both on active SATA paths) and an
// in-process disk behind each disk's node; a test changes the listings and
// the disks between scans.
#pragma once

#include <string>
#include <vector>

#include "tests/unit/tvxHost/host_fixture.h"
#include "tests/unit/tvxIde/fake_disk.h"
#include "tests/unit/storage/storage_fixtures.h"

struct IdeHost {
    IdeHost();
    ~IdeHost();
    IdeHost(const IdeHost&) = delete;
    IdeHost& operator=(const IdeHost&) = delete;

    // The device list (blocks joined by blank lines, the non-ATA devices
    // first) and the path list.
    void list(const std::vector<std::string>& disk_blocks, const std::vector<std::string>& paths);
    // Both disks on active paths.
    void list_both();

    FixtureHost host;
    FakeAtaDisk ssd;
    FakeAtaDisk hdd;
};
