// A host whose localcli prints iSCSI listings in ESXi's layouts, built from
// the adapters, portals, sessions and connections a test puts there.
#pragma once

#include <string>
#include <vector>

#include "tests/unit/tvxHost/host_fixture.h"

struct FixtureAdapter {
    std::string name;
    std::string state = "online";
    std::string description = "iSCSI Software Adapter";
    std::string vendor = "VMware";
};

struct FixturePortal {
    std::string adapter, target, address;
    int port = 3260;
    int tpgt = 1;
};

struct FixtureSession {
    std::string adapter, target, isid;
    int tsih = 1;
};

struct FixtureConnection {
    std::string adapter, target, isid;
    int cid = 0;
    std::string remote, local;
    std::string state = "logged_in";
};

// ESXi's list table: a heading, dashes, columns as wide as their widest
// value and two blanks apart, numbers right-aligned.
std::string esxi_table(const std::vector<std::string>& headings,
                       const std::vector<std::vector<std::string>>& rows,
                       const std::vector<bool>& numeric = {});
// The listings' texts.
std::string adapter_list_text(const std::vector<FixtureAdapter>& adapters);
std::string adapter_details_text(const FixtureAdapter& adapter);
std::string portal_list_text(const std::vector<FixturePortal>& portals);
std::string session_block(const FixtureSession& session);
std::string connection_block(const FixtureConnection& connection);

// One software adapter (vmhba64) with two portals and two sessions, one
// connection each; the two targets' sessions share ISID 00023d000001, as
// ESXi numbers the sessions of each target.
struct IscsiHost {
    IscsiHost();
    // Writes every listing from the fields below.
    void write();

    FixtureHost host;
    std::vector<FixtureAdapter> adapters;
    std::vector<FixturePortal> portals;
    std::vector<FixtureSession> sessions;
    std::vector<FixtureConnection> connections;
};

inline constexpr char kTargetA[] = "iqn.2010-06.com.purestorage:flasharray.5e1a7c2d9b3f";
inline constexpr char kTargetB[] = "iqn.1992-08.com.netapp:sn.4082367740";
inline constexpr char kIsid1[] = "00023d000001";
