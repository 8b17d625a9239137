// A host whose localcli prints network fixtures and whose NIC management
// records are written by the test.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/unit/tvxHost/host_fixture.h"

struct NicRecord {
    std::string name;
    std::map<std::string, std::string> values;
};

// The adapter records file of the virtual host, from records.
std::string nic_records_text(const std::vector<NicRecord>& records);

// A record of an adapter whose link is up at `speed` Mbit/s, full duplex.
NicRecord up_adapter(const std::string& name, int speed, const std::string& mac);

void write_nic_records(const FixtureHost& host, const std::vector<NicRecord>& records);

// The localcli adapter list's heading, and one of its lines.
extern const char kNicHeading[];
std::string nic_line(const std::string& name, const std::string& address, const std::string& driver,
                     int mtu);

// Four adapters with their links up: vmnic0 and vmnic1 on two functions of
// one Intel adapter (slot 1), vmnic6 and vmnic7 two ports of one Mellanox
// function (slot 3); vmk0 (10.20.30.40, fe80::1) on vSwitch0, a default
// route through it. install() puts the matching NIC PCI table in place (it
// must follow InitLibTvxNic, which builds that table from the inventory).
struct FourAdapterHost {
    FourAdapterHost();
    void install() const;
    // vSwitch0's "Uplinks:" text.
    void set_network(const std::string& switches);
    // Rewrites the adapter records after a change to `records`.
    void write_records() const;

    FixtureHost host;
    std::vector<NicRecord> records;
};
