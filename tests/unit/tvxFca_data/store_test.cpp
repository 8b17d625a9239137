// The FC adapter table over the virtual host's vendor libraries and a fixture
// adapter listing: its layout at start-up, what an update reads into it, and
// the link-state correction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/unit/tvxFca_data/fca_fixture.h"
#include "tvxFca/data_access/fc_inventory_child.h"
#include "tvxFca/data_access/tvxfca.h"

namespace {

class FcTable : public ::testing::Test {
protected:
    void TearDown() override { tvxFca_deinit(); }

    void start()
    {
        fc.write();
        tvxFca_init();
    }

    void update()
    {
        fc.write();
        ASSERT_EQ(lock_fca_mutex(), 0);
        updateFcHbaTable(take_fc_inventory_now());
        unlock_fca_mutex();
    }

    FcHbaEntry& entry(int i) { return FCHbaTbl[i]; }

    FcHost fc;
};

TEST_F(FcTable, OneEntryPerPortEachCarryingItsAdaptersData)
{
    start();
    ASSERT_NE(FCHbaTbl, nullptr);
    EXPECT_EQ(FcAdapterCount, 2);
    ASSERT_EQ(FcHbaEntryCount, 4);
    EXPECT_EQ(entry(3).port.previousPortState, -1);
    update();

    EXPECT_STREQ(entry(0).adapter.serialNumber, "RFD1924M42367");
    EXPECT_STREQ(entry(0).adapter.nodeWwnText, "20000024ff8a1b2c");
    EXPECT_STREQ(entry(0).adapter.driverName, "qlnativefc");
    EXPECT_STREQ(entry(0).adapter.firmwareVersion, "9.08.02");
    EXPECT_EQ(entry(0).adapter.numberOfPorts, 2u);
    EXPECT_EQ(entry(0).adapter.subsystemId, 0x02e71077u);
    EXPECT_EQ(entry(0).adapter.pciBus, 0x86);
    EXPECT_EQ(entry(0).adapter.pciInfoRead, 1);
    EXPECT_EQ(memcmp(&entry(0).adapter, &entry(1).adapter, sizeof(FcAdapterFields)), 0);
    EXPECT_STREQ(entry(0).port.portWwnText, "21000024ff8a1b2c");
    EXPECT_STREQ(entry(1).port.portWwnText, "21000024ff8a1b2d");
    EXPECT_EQ(entry(1).port.portIndex, 1u);
    EXPECT_EQ(entry(1).port.portState, 2u);

    EXPECT_STREQ(entry(2).adapter.model, "LPe32002-M2");
    EXPECT_EQ(entry(2).adapter.adapterIndex, 1u);
    EXPECT_EQ(entry(2).adapter.pciBus, 0xaf);
    EXPECT_STREQ(entry(3).port.portWwnText, "10000090fa9423b7");
}

TEST_F(FcTable, PortStatesFollowTheLinkStateEsxiReports)
{
    FcPort& qlogic1 = fc.libraries[0].adapters[0].ports[1];
    FcPort& emulex0 = fc.libraries[1].adapters[0].ports[0];
    start();
    qlogic1.link = "link-down";  // the library still says online
    emulex0.state = 0;           // a state the standard does not know
    emulex0.link = "link-up";
    update();
    EXPECT_EQ(entry(0).port.portState, 2u);
    EXPECT_EQ(entry(1).port.portState, 6u);
    EXPECT_EQ(entry(2).port.portState, 2u);

    // A listing line for another adapter kind names no port.
    std::string listing = fc.adapter_listing();
    fc.host.set_output("localcli", listing + "vmhba64   iscsi_vmk   online      iscsi.vmhba64  "
                                             "Second Level Lun ID  () iSCSI Software Adapter fc\n",
                       "storage core adapter list");
    ASSERT_EQ(lock_fca_mutex(), 0);
    updateFcHbaTable(take_fc_inventory_now());
    unlock_fca_mutex();
    EXPECT_EQ(entry(0).port.portState, 2u);
}

TEST_F(FcTable, EntriesKeepTheirPlaceWhenAnAdapterReportsOtherPortCounts)
{
    DrainedSyslog syslog(fc.host.root());
    DebugLogging debug(fc.host.root());
    start();
    ASSERT_EQ(FcHbaEntryCount, 4);
    std::vector<FcPort>& ports = fc.libraries[0].adapters[0].ports;
    ports.push_back({"vmhba9", "21000024ff8a1b2e", 2});
    update();  // three ports now, room for two
    EXPECT_STREQ(entry(1).port.portWwnText, "21000024ff8a1b2d");
    EXPECT_STREQ(entry(2).adapter.model, "LPe32002-M2");
    EXPECT_STREQ(entry(2).port.portWwnText, "10000090fa9423b6");
    EXPECT_EQ(syslog.count("Adapter [0] reports [3] ports, [2] since start-up"), 1);

    ports.resize(1);
    fc.libraries[0].adapters[0].values["serial"] = "RFD0000NEW";
    update();  // one port now: its second entry keeps its port, takes the adapter's data
    EXPECT_STREQ(entry(1).port.portWwnText, "21000024ff8a1b2d");
    EXPECT_STREQ(entry(1).adapter.serialNumber, "RFD0000NEW");
    EXPECT_STREQ(entry(2).port.portWwnText, "10000090fa9423b6");
    EXPECT_STREQ(entry(3).port.portWwnText, "10000090fa9423b7");

    EXPECT_EQ(entry(0).port.portStateRead, 1);
    EXPECT_EQ(entry(1).port.portStateRead, 0);  // a port no longer reported is not read

    // An adapter that cannot be opened leaves its entries as they were,
    // their ports unread.
    fc.libraries[0].adapters[0].fails = "OpenAdapter";
    fc.libraries[1].adapters[0].values["serial"] = "FC8NEW";
    update();
    EXPECT_STREQ(entry(0).adapter.serialNumber, "RFD0000NEW");
    EXPECT_STREQ(entry(0).port.portWwnText, "21000024ff8a1b2c");
    EXPECT_EQ(entry(0).port.portStateRead, 0);
    EXPECT_STREQ(entry(2).adapter.serialNumber, "FC8NEW");
    EXPECT_EQ(entry(2).port.portStateRead, 1);
}

TEST_F(FcTable, FailingCallsLeaveTheirPortsUnreadAndAreLoggedOncePerChange)
{
    struct Case {
        const char* call;     // as the vendor stand-in fails it
        const char* logged;   // as the report names it
        const char* subject;
    };
    const Case cases[] = {
        {"OpenAdapter", "HBA_OpenAdapter", "qlogic-qle2742-0"},
        {"GetAdapterAttributes", "HBA_GetAdapterAttributes", "qlogic-qle2742-0"},
        {"GetAdapterPortAttributes", "HBA_GetAdapterPortAttributes", "port 1 of qlogic-qle2742-0"},
    };
    DrainedSyslog syslog(fc.host.root());  // the default level: no debug logging
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        fc.libraries[0].adapters[0].fails = "";
        start();
        update();
        fc.libraries[0].adapters[0].fails = c.call;
        update();
        update();
        EXPECT_EQ(entry(0).port.portStateRead, 0);
        EXPECT_EQ(entry(1).port.portStateRead, 0);
        EXPECT_EQ(entry(2).port.portStateRead, 1);
        const std::string failed = std::string("fcahc: HBA library /usr/lib/vmware/libqlfc.so: ") +
                                   c.logged + " failed for " + c.subject;
        EXPECT_EQ(syslog.count(failed), 1);
        fc.libraries[0].adapters[0].fails = "";
        update();
        update();
        EXPECT_EQ(entry(1).port.portStateRead, 1);
        EXPECT_EQ(syslog.count(std::string("fcahc: HBA library /usr/lib/vmware/libqlfc.so: ") +
                               c.logged + " works again for " + c.subject),
                  1);
        tvxFca_deinit();
    }
}

TEST_F(FcTable, AnAdapterUnreadableAtStartUpGetsItsPortsWhenFirstRead)
{
    DrainedSyslog syslog(fc.host.root());
    int first_reads = 0;
    for (const char* call : {"OpenAdapter", "GetAdapterAttributes"}) {
        SCOPED_TRACE(call);
        fc.libraries[0].adapters[0].fails = call;
        start();
        EXPECT_EQ(FcAdapterCount, 2);
        ASSERT_EQ(FcHbaEntryCount, 3);  // one entry until its ports are known
        update();
        EXPECT_EQ(entry(0).port.portStateRead, 0);
        EXPECT_STREQ(entry(1).adapter.model, "LPe32002-M2");

        fc.libraries[0].adapters[0].fails = "";
        update();
        // Its second port's entry comes at the end: no other entry moves.
        ASSERT_EQ(FcHbaEntryCount, 4);
        EXPECT_STREQ(entry(0).port.portWwnText, "21000024ff8a1b2c");
        EXPECT_STREQ(entry(1).port.portWwnText, "10000090fa9423b6");
        EXPECT_STREQ(entry(2).port.portWwnText, "10000090fa9423b7");
        EXPECT_STREQ(entry(3).port.portWwnText, "21000024ff8a1b2d");
        EXPECT_EQ(entry(3).port.portIndex, 1u);
        EXPECT_EQ(entry(3).port.portStateRead, 1);
        EXPECT_EQ(entry(3).port.previousPortState, -1);  // new to the table's loader
        EXPECT_EQ(memcmp(&entry(0).adapter, &entry(3).adapter, sizeof(FcAdapterFields)), 0);
        EXPECT_EQ(syslog.count("FC adapter qlogic-qle2742-0 could be read for the first time: "
                               "its 2 ports are served from now on"),
                  ++first_reads);
        update();
        EXPECT_EQ(FcHbaEntryCount, 4);
        tvxFca_deinit();
    }
}

TEST_F(FcTable, TheExtendedAttributesAreReadOnceAndRetriedWhileMissing)
{
    DrainedSyslog syslog(fc.host.root());
    DebugLogging debug(fc.host.root());
    fc.libraries[1].build = "libzog_hbavendor_nocall.so";
    fc.libraries[0].adapters[0].fails = "GetAdapterAttributes2";
    start();
    update();
    update();
    EXPECT_EQ(entry(0).adapter.pciInfoRead, 0);
    EXPECT_EQ(entry(2).adapter.pciInfoRead, 0);
    EXPECT_EQ(entry(2).adapter.slot, 0u);
    EXPECT_EQ(entry(2).adapter.subsystemId, 0u);
    EXPECT_EQ(syslog.count("fcahc: tarsk access failed: unable to dlsym for "
                           "TVXFC_GetAdapterAttributes2"),
              2);
    EXPECT_EQ(syslog.count("fcahc: tarsk access failed: fail to read adapter attribs, "
                           "adapterHandle 0x1, retStatus 0x1"),
              2);

    fc.libraries[0].adapters[0].fails = "";
    update();
    EXPECT_EQ(entry(0).adapter.pciInfoRead, 1);
    EXPECT_EQ(entry(1).adapter.subsystemId, 0x02e71077u);
    fc.libraries[0].adapters[0].values["pci"] = "0000:99:00.0";
    update();  // read once: a later answer is not asked for
    EXPECT_EQ(entry(0).adapter.pciBus, 0x86);
    EXPECT_EQ(syslog.count("tarsk access success: pass"), 1);
}

TEST_F(FcTable, ALongAdapterNameIsCutInTheEntryButOpensWhole)
{
    DrainedSyslog syslog(fc.host.root());
    DebugLogging debug(fc.host.root());
    const std::string name(200, 'q');
    fc.libraries[0].adapters[0].name = name;
    start();
    update();
    EXPECT_EQ(std::string(entry(0).adapter.adapterName), name.substr(0, 127));
    EXPECT_STREQ(entry(0).adapter.serialNumber, "RFD1924M42367");
    EXPECT_GE(syslog.count("adapter name of 200 characters kept as its first 127"), 1);
}

TEST_F(FcTable, NoLibrariesNoTable)
{
    tvxFca_init();  // no library list
    EXPECT_EQ(FCHbaTbl, nullptr);
    EXPECT_EQ(FcHbaEntryCount, 0);
    ASSERT_EQ(lock_fca_mutex(), 0);
    updateFcHbaTable(take_fc_inventory_now());
    unlock_fca_mutex();

    tvxFca_deinit();
    fc.libraries.clear();
    fc.write();  // a list that names nothing
    tvxFca_init();
    EXPECT_EQ(FCHbaTbl, nullptr);
}

TEST_F(FcTable, TheMutexIsNeverWaitedFor)
{
    start();
    ASSERT_EQ(lock_fca_mutex(), 0);
    EXPECT_EQ(lock_fca_mutex(), -1);  // the holder is further up this thread
    unlock_fca_mutex();
    EXPECT_EQ(lock_fca_mutex(), 0);
    unlock_fca_mutex();
    tvxFca_deinit();
    EXPECT_EQ(lock_fca_mutex(), -1);
}

TEST(FcAttributes, VendorTextIsCleanedAndCut)
{
    struct Case {
        std::string field;
        const char* cleaned;
    };
    const Case cases[] = {
        {"RFD1924M42367", "RFD1924M42367"},
        {"QLogic   Corporation  \t ", "QLogic Corporation"},
        {"  9.08.02~\x7f\x01", " 9.08.02"},  // "~" and above count as junk at the end
        {"\t\t", ""},
        {"a~b", "a~b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cleaned_attribute_text(c.field.data(), c.field.size()), c.cleaned) << c.field;

    HBA_ADAPTERATTRIBUTES attributes;
    memset(&attributes, 'x', sizeof(attributes));  // no field is terminated
    attributes.NumberOfPorts = 2;
    FcAdapterFields adapter{};
    copy_adapter_attributes(attributes, &adapter);
    EXPECT_EQ(std::string(adapter.serialNumber), std::string(64, 'x'));
    EXPECT_EQ(std::string(adapter.model), std::string(127, 'x'));
    EXPECT_EQ(std::string(adapter.optionRomVersion), std::string(63, 'x'));
    EXPECT_STREQ(adapter.nodeWwnText, "7878787878787878");

    TvxFcAdapterAttributes2 extended{};
    extended.subsystemId = 0x020410df;
    extended.pciBus = 0xaf;
    extended.pciDevFn = 0x0b;  // device 1, function 3
    extended.pciDomain = 255;
    copy_vendor_pci_info(extended, &adapter);
    EXPECT_EQ(adapter.pciDomain, 0);
    EXPECT_EQ(adapter.pciDevFn, 0x0b);
    EXPECT_EQ(adapter.pciInfoRead, 1);
}

}  // namespace

namespace {

// An inventory whose child crashed in the second library's first adapter
// call: what the first library answered came, the rest did not.
FcInventory crashed_in_the_second_library()
{
    FcInventory inventory = take_fc_inventory_now();
    inventory.adapters.resize(1);
    inventory.complete = false;
    inventory.lastCallStarted =
        FcCallNote{"/usr/lib/vmware/libelxfc.so", "HBA_GetAdapterAttributes", "emulex-lpe32002-0",
                   ""};
    inventory.failure = "crashed the FC inventory: signal 11 (SIGSEGV)";
    return inventory;
}

void update_from(const FcInventory& inventory)
{
    ASSERT_EQ(lock_fca_mutex(), 0);
    updateFcHbaTable(inventory);
    unlock_fca_mutex();
}

}  // namespace

TEST_F(FcTable, AnInventoryCutShortReadsWhatCameAndIsReportedOncePerChange)
{
    DrainedSyslog syslog(fc.host.root());  // the default level
    start();
    update();
    EXPECT_FALSE(fc_adapters_unwatched());
    fc.write();
    update_from(crashed_in_the_second_library());
    update_from(crashed_in_the_second_library());
    EXPECT_EQ(entry(0).port.portStateRead, 1);
    EXPECT_EQ(entry(1).port.portStateRead, 1);
    EXPECT_EQ(entry(2).port.portStateRead, 0);
    EXPECT_EQ(entry(3).port.portStateRead, 0);
    EXPECT_STREQ(entry(2).port.portWwnText, "10000090fa9423b6") << "the entry keeps its port";
    EXPECT_TRUE(fc_adapters_unwatched());
    const std::string crashed = "fcahc: HBA library /usr/lib/vmware/libelxfc.so: "
                                "HBA_GetAdapterAttributes for emulex-lpe32002-0 crashed the FC "
                                "inventory: signal 11 (SIGSEGV)";
    EXPECT_EQ(syslog.count(crashed), 1);

    // An inventory the agent stopped itself (it is stopping) is no fault.
    FcInventory stopped = crashed_in_the_second_library();
    stopped.stopped = true;
    stopped.lastCallStarted->call = "HBA_GetAdapterPortAttributes";
    update_from(stopped);
    EXPECT_EQ(syslog.count("HBA_GetAdapterPortAttributes for emulex"), 0);

    update();
    EXPECT_EQ(entry(3).port.portStateRead, 1);
    EXPECT_FALSE(fc_adapters_unwatched());
    EXPECT_EQ(syslog.count("fcahc: the FC inventory is whole again"), 1);
    update_from(crashed_in_the_second_library());
    EXPECT_EQ(syslog.count(crashed), 2) << "a new failure after a whole inventory";
}

TEST_F(FcTable, APortCountNoAdapterHasIsNotBelievedBeyondEight)
{
    DrainedSyslog syslog(fc.host.root());
    fc.libraries[1].adapters[0].values["reported_ports"] = "930";
    start();
    ASSERT_EQ(FcHbaEntryCount, 2 + static_cast<int>(kFcMaxPortsPerAdapter));
    update();
    update();
    // The library was asked for the first eight only; two of them exist.
    EXPECT_EQ(take_fc_inventory_now().adapters[1].ports.size(), kFcMaxPortsPerAdapter);
    EXPECT_EQ(entry(3).port.portStateRead, 1);
    for (int i = 4; i < FcHbaEntryCount; ++i)
        EXPECT_EQ(entry(i).port.portStateRead, 0) << i;
    EXPECT_EQ(syslog.count("fcahc: FC adapter emulex-lpe32002-0 reports 930 ports, more than an "
                           "FC adapter has: its first 8 are served"),
              1);
}
