// The enclosure side of a refresh against in-process controllers of the
// maker's older (model 5: ports from the port table, the expander reached
// on the port the controller reports) and current adapters (model 13:
// connector names, any port): an expander with a storage box on its virtual
// phy and an expander cascaded behind it, the drives in the box's bays and
// behind both expanders, a tape, the location texts and box identities, a
// bay that is emptied, a box that goes, an expander cabled to another phy,
// and an enclosure element that reports a fault.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/condition.h"
#include "tests/unit/support/test_support.h"
#include "tests/unit/tvxScsi_data/fake_csmi.h"
#include "tvxScsi/data_access/sas_controllers.h"
#include "tvxScsi/data_access/sas_engine.h"

namespace {

SasAddress address(uint8_t group, uint8_t last)
{
    return {0x50, 0x00, 0xC5, 0x00, 0x12, group, 0x00, last};
}

FakeDrive sas_drive(uint8_t last, const char* serial)
{
    FakeDrive drive;
    drive.address = address(0x34, last);
    drive.phy = last;  // also its target ID in the fake's location records
    drive.serial = serial;
    return drive;
}

FakeDrive behind(FakeDrive drive, int expander, uint8_t phy, uint8_t bay = 0)
{
    drive.expander = expander;
    drive.expander_phy = phy;
    drive.bay = bay;
    return drive;
}

// A controller model and the port texts it gives phy 0 and phy 4, where
// the first expander hangs.
struct Adapter {
    const char* name;
    uint32_t board_id;
    const char* low_port;
    const char* expander_port;
};
void PrintTo(const Adapter& adapter, std::ostream* out)
{
    *out << adapter.name;
}

constexpr Adapter kCurrent{"Model13", 0x7C051F2E, "Port 1I", "Port 2I"};
constexpr Adapter kOlder{"Model5", 0x7C081E9B, "Port 2I", "Port 1E"};

std::string text(const char* port, const char* rest)
{
    return std::string(port) + rest;
}

class SasEnclosures : public testing::TestWithParam<Adapter> {
protected:
    void SetUp() override
    {
        root_.make_directory("/proc/mpt");
        root_.write_file("/proc/mpt/ioc0", "");
        install_fake_controllers(kMptControlDevice, &controllers_);
        controllers_.resize(1);
        FakeController& hba = controllers_[0];
        hba.board_id = GetParam().board_id;
        hba.connector_names = {"1I", "1I", "1I", "1I", "2I", "2I", "2I", "2I"};
        hba.raid_supported = true;

        FakeExpander first;  // on controller phy 4, with the storage box
        first.address = address(0xEE, 1);
        first.phy = 4;
        first.enclosure = true;
        first.enclosure_address = address(0xEE, 0x3E);
        FakeExpander cascaded;  // behind the first one's phy 20
        cascaded.address = address(0xEE, 2);
        cascaded.parent = 0;
        cascaded.parent_phy = 20;
        cascaded.phy_count = 8;
        hba.expanders = {first, cascaded};

        FakeDrive tape = behind(sas_drive(62, "TAPE0001"), 1, 3);
        tape.peripheral = 0x01;
        tape.product = "Ultrium 8-SCSI";
        hba.drives = {sas_drive(0, "DIRECT01"), behind(sas_drive(40, "INBAY003"), 0, 2, 3),
                      behind(sas_drive(41, "INBAY007"), 0, 6, 7),
                      behind(sas_drive(50, "CASCADE1"), 1, 1), tape};
    }
    void TearDown() override
    {
        sas_engine_shutdown();
        remove_fake_controllers();
    }
    void refresh()
    {
        if (pHbaList.empty())
            pHbaList = sas_enumerate_controllers(1, kSasControllerMax);
        request_sas_refresh();
        getSasData();
    }
    const SasDrive* drive(const char* serial) const
    {
        for (const SasDrive& d : pHbaList.at(0).drives)
            if (strcmp(d.SerialNumber, serial) == 0)
                return &d;
        return nullptr;
    }
    FakeDrive& fake(const char* serial)
    {
        for (FakeDrive& d : controllers_[0].drives)
            if (d.serial == serial)
                return d;
        throw std::logic_error(serial);
    }
    // A text that starts with the port the first expander hangs on.
    std::string port(const char* rest) const { return text(GetParam().expander_port, rest); }

    TemporaryHostRoot root_;
    std::vector<FakeController> controllers_;
};

TEST_P(SasEnclosures, DrivesBehindBothExpandersAreFoundAndLocated)
{
    refresh();
    const SasController& hba = pHbaList.at(0);
    ASSERT_EQ(hba.expanders.size(), 2u);
    EXPECT_EQ(controllers_[0].expanders[0].refused_smp_requests, 0);
    // The cascaded expander is reached through the controller phy its
    // parent hangs on: none of its requests was refused.
    EXPECT_EQ(hba.expanders[1].phy_identifier, 4);
    EXPECT_GT(controllers_[0].expanders[1].smp_requests, 0);
    EXPECT_EQ(controllers_[0].expanders[1].refused_smp_requests, 0);
    EXPECT_EQ(hba.expanders[1].phy_count, 8);

    ASSERT_EQ(hba.storage_boxes.size(), 1u);
    const SasStorageBox& box = hba.storage_boxes[0];
    EXPECT_EQ(box.name, port(" Box 1"));
    EXPECT_STREQ(box.vendor, "ZQ");
    EXPECT_STREQ(box.product, "D3700 Enclosure");
    EXPECT_STREQ(box.serial_number, "2M21234AB");

    struct Expected {
        const char* serial;
        std::string location;
        const char* box_product;
    };
    // Behind the cascaded expander the port is the controller's phy the
    // route leaves on, not the expander's phy.
    for (const Expected& e :
         {Expected{"INBAY003", port(" Box 1 Bay 3"), "D3700 Enclosure"},
          Expected{"INBAY007", port(" Box 1 Bay 7"), "D3700 Enclosure"},
          Expected{"DIRECT01", text(GetParam().low_port, " Bay 1"), ""},
          Expected{"CASCADE1", port(" Bay 51"), ""}}) {
        SCOPED_TRACE(e.serial);
        const SasDrive* d = drive(e.serial);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->Status, kDriveOk);
        EXPECT_EQ(d->LocationString, e.location);
        EXPECT_STREQ(d->box_product, e.box_product);
    }
    EXPECT_EQ(drive("INBAY003")->behind_expander, 1);
    EXPECT_EQ(drive("TAPE0001"), nullptr);  // not a drive

    ASSERT_EQ(hba.other_devices.size(), 1u);
    const SasOtherDevice& tape = hba.other_devices[0];
    EXPECT_EQ(tape.number, 4u);  // expander phy 3 + 1
    EXPECT_STREQ(tape.name, "Device 4");
    EXPECT_STREQ(tape.model, "ZQ Ultrium 8-SCSI");
    EXPECT_STREQ(tape.serial_number, "TAPE0001");
    EXPECT_EQ(tape.condition, TVX_CONDITION_OK);
    EXPECT_EQ(hba.OverallCondition, TVX_CONDITION_OK);

    refresh();  // a second pass finds everything where it was
    EXPECT_EQ(drive("INBAY003")->LocationString, port(" Box 1 Bay 3"));
    EXPECT_EQ(pHbaList.at(0).storage_boxes.size(), 1u);
    EXPECT_EQ(pHbaList.at(0).drives.size(), 4u);
}

TEST_P(SasEnclosures, AnExpanderCabledToAnotherPhyIsReachedThere)
{
    refresh();
    const uint32_t index = drive("CASCADE1")->Index;
    controllers_[0].expanders[0].phy = 5;  // recabled: another phy and port
    controllers_[0].expanders[0].refused_smp_requests = 0;
    refresh();
    EXPECT_EQ(controllers_[0].expanders[0].refused_smp_requests, 0);
    EXPECT_EQ(controllers_[0].expanders[1].refused_smp_requests, 0);
    ASSERT_EQ(pHbaList.at(0).expanders.size(), 2u);
    EXPECT_EQ(pHbaList.at(0).expanders[1].phy_identifier, 5);
    for (const char* serial : {"INBAY003", "INBAY007", "CASCADE1"}) {
        ASSERT_NE(drive(serial), nullptr) << serial;
        EXPECT_EQ(drive(serial)->Status, kDriveOk) << serial;
    }
    EXPECT_EQ(drive("CASCADE1")->Index, index);
}

TEST_P(SasEnclosures, AnEmptiedBayAndAGoneTapeShowMissingOnceThenLeave)
{
    refresh();
    fake("INBAY007").present = false;
    fake("TAPE0001").present = false;
    refresh();
    const SasDrive* pulled = drive("INBAY007");
    ASSERT_NE(pulled, nullptr);
    EXPECT_EQ(pulled->Status, kDriveMissingWasOk);
    // Where it was: the text and the box's identity together.
    EXPECT_EQ(pulled->LocationString, port(" Box 1 Bay 7"));
    EXPECT_STREQ(pulled->box_product, "D3700 Enclosure");
    EXPECT_EQ(pHbaList.at(0).other_devices.at(0).condition, TVX_CONDITION_FAILED);
    EXPECT_EQ(pHbaList.at(0).OverallCondition, TVX_CONDITION_FAILED);
    refresh();
    EXPECT_EQ(drive("INBAY007"), nullptr);
    EXPECT_TRUE(pHbaList.at(0).other_devices.empty());
    EXPECT_EQ(pHbaList.at(0).OverallCondition, TVX_CONDITION_OK);

    fake("INBAY007").present = true;  // filled again
    fake("TAPE0001").present = true;
    refresh();
    ASSERT_NE(drive("INBAY007"), nullptr);
    EXPECT_EQ(drive("INBAY007")->Status, kDriveOk);
    EXPECT_EQ(drive("INBAY007")->LocationString, port(" Box 1 Bay 7"));
    EXPECT_EQ(pHbaList.at(0).other_devices.size(), 1u);
}

TEST_P(SasEnclosures, ADriveWhoseBoxIsGoneReadsWhereItIsNow)
{
    refresh();
    controllers_[0].expanders[0].enclosure = false;  // its SES target no longer answers
    refresh();
    EXPECT_TRUE(pHbaList.at(0).storage_boxes.empty());
    const SasDrive* d = drive("INBAY003");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Status, kDriveOk);
    EXPECT_EQ(d->LocationString, port(" Bay 41"));  // the controller's location record
    EXPECT_STREQ(d->box_product, "");
    EXPECT_STREQ(d->box_serial_number, "");
}

TEST_P(SasEnclosures, ASlotElementFaultDegradesItsDrive)
{
    controllers_[0].expanders[0].slot_codes[3] = 3;  // noncritical
    refresh();
    EXPECT_EQ(drive("INBAY003")->Status, kDriveVendorFault);
    EXPECT_EQ(drive("INBAY003")->Condition, TVX_CONDITION_DEGRADED);
    EXPECT_EQ(drive("INBAY007")->Status, kDriveOk);
}

TEST_P(SasEnclosures, ATruncatedAdditionalStatusPageMapsOnlyTheWholeDescriptors)
{
    // Page 0Ah claims all twelve bays but only the first descriptors come.
    controllers_[0].expanders[0].additional_page_cut = 8 + 36 * 3 + 20;
    refresh();
    EXPECT_EQ(drive("INBAY003")->LocationString, port(" Box 1 Bay 3"));
    // Bay 7's descriptor never came: the drive keeps the place the
    // expander walk gave it.
    ASSERT_NE(drive("INBAY007"), nullptr);
    EXPECT_EQ(drive("INBAY007")->Status, kDriveOk);
    EXPECT_STREQ(drive("INBAY007")->box_product, "");
}

INSTANTIATE_TEST_SUITE_P(OlderAndCurrentAdapters, SasEnclosures, testing::Values(kOlder, kCurrent),
                         [](const testing::TestParamInfo<Adapter>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
