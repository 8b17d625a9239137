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
