// The iSCSI tables over a fixture host: the store initialised from it, one
// container per table as the registrations make them, and the agent's
// notifications recorded as the library hands them on.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/common/in_process_agent.h"
#include "tests/unit/tvxiScsi_data/iscsi_fixture.h"

// "1.3.6.1.4.1.<enterprise>.<rest>"
std::string enterprise(const std::string& rest);

// The index of a row as dotted text.
std::string index_text(const void* row);

class IscsiTableLoads : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Loads every table into its container, the clock moved past the
    // store's refresh first.
    void reload_all();
    // The rows' indexes of a container, in index order.
    static std::vector<std::string> indexes(const TestContainer& table);
    // Notifications since the last call, as (trap OID, bindings after
    // sysUpTime.0 and snmpTrapOID.0).
    std::vector<std::pair<std::string, std::vector<Value>>> traps();
    int health_slot() const;

    IscsiHost fixture;
    TestContainer instances, portals, sessions, connections;
};
