// The enclosure side of a refresh against in-process controllers: an
// expander with a storage box on its virtual phy and an expander cascaded
// behind it, the drives in the box's bays and behind both expanders, a
// tape, the location texts and box identities, a bay that is emptied and an
// enclosure element that reports a fault.
#include <gtest/gtest.h>

#include <cstring>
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

class SasEnclosures : public testing::Test {
protected:
    void SetUp() override
    {
        root_.make_directory("/proc/mpt");
        root_.write_file("/proc/mpt/ioc0", "");
        install_fake_controllers(kMptControlDevice, &controllers_);
        controllers_.resize(1);
        FakeController& hba = controllers_[0];  // model code 13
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

    TemporaryHostRoot root_;
    std::vector<FakeController> controllers_;
};

TEST_F(SasEnclosures, DrivesBehindBothExpandersAreFoundAndLocated)
{
    refresh();
    const SasController& hba = pHbaList.at(0);
    ASSERT_EQ(hba.expanders.size(), 2u);
    // The cascaded expander is reached through the controller phy its
    // parent hangs on: none of its requests was refused.
    EXPECT_EQ(hba.expanders[1].phy_identifier, 4);
    EXPECT_GT(controllers_[0].expanders[1].smp_requests, 0);
    EXPECT_EQ(controllers_[0].expanders[1].refused_smp_requests, 0);
    EXPECT_EQ(hba.expanders[1].phy_count, 8);

    ASSERT_EQ(hba.storage_boxes.size(), 1u);
    const SasStorageBox& box = hba.storage_boxes[0];
    EXPECT_STREQ(box.name, "Port 2I Box 1");
    EXPECT_STREQ(box.vendor, "ZQ");
    EXPECT_STREQ(box.product, "D3700 Enclosure");
    EXPECT_STREQ(box.serial_number, "2M21234AB");

    struct Expected {
        const char* serial;
        const char* location;
        const char* box_product;
    };
    for (const Expected& e : {Expected{"INBAY003", "Port 2I Box 1 Bay 3", "D3700 Enclosure"},
                              Expected{"INBAY007", "Port 2I Box 1 Bay 7", "D3700 Enclosure"},
                              Expected{"DIRECT01", "Port 1I Bay 1", ""},
                              Expected{"CASCADE1", "Port 1I Bay 51", ""}}) {
        SCOPED_TRACE(e.serial);
        const SasDrive* d = drive(e.serial);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->Status, kDriveOk);
        EXPECT_STREQ(d->LocationString, e.location);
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
    EXPECT_STREQ(drive("INBAY003")->LocationString, "Port 2I Box 1 Bay 3");
    EXPECT_EQ(pHbaList.at(0).storage_boxes.size(), 1u);
    EXPECT_EQ(pHbaList.at(0).drives.size(), 4u);
}

TEST_F(SasEnclosures, AnEmptiedBayShowsItsDriveMissingOnceAndAGoneTapeFails)
{
    refresh();
    for (FakeDrive& d : controllers_[0].drives)
        if (d.serial == "INBAY007" || d.serial == "TAPE0001")
            d.present = false;
    refresh();
    ASSERT_NE(drive("INBAY007"), nullptr);
    EXPECT_EQ(drive("INBAY007")->Status, kDriveMissingWasOk);
    EXPECT_EQ(pHbaList.at(0).other_devices.at(0).condition, TVX_CONDITION_FAILED);
    EXPECT_EQ(pHbaList.at(0).OverallCondition, TVX_CONDITION_FAILED);
    refresh();
    EXPECT_EQ(drive("INBAY007"), nullptr);
    EXPECT_EQ(pHbaList.at(0).other_devices.size(), 1u);  // kept, failed

    controllers_[0].drives[2].present = true;  // filled again
    refresh();
    ASSERT_NE(drive("INBAY007"), nullptr);
    EXPECT_EQ(drive("INBAY007")->Status, kDriveOk);
    EXPECT_STREQ(drive("INBAY007")->LocationString, "Port 2I Box 1 Bay 7");
}

TEST_F(SasEnclosures, ASlotElementFaultDegradesItsDrive)
{
    controllers_[0].expanders[0].slot_codes[3] = 3;  // noncritical
    refresh();
    EXPECT_EQ(drive("INBAY003")->Status, kDriveVendorFault);
    EXPECT_EQ(drive("INBAY003")->Condition, TVX_CONDITION_DEGRADED);
    EXPECT_EQ(drive("INBAY007")->Status, kDriveOk);
}

TEST_F(SasEnclosures, ATruncatedAdditionalStatusPageMapsOnlyTheWholeDescriptors)
{
    // Page 0Ah claims all twelve bays but only the first descriptors come.
    controllers_[0].expanders[0].additional_page_cut = 8 + 36 * 3 + 20;
    refresh();
    EXPECT_STREQ(drive("INBAY003")->LocationString, "Port 2I Box 1 Bay 3");
    // Bay 7's descriptor never came: the drive keeps the place the
    // expander walk gave it.
    ASSERT_NE(drive("INBAY007"), nullptr);
    EXPECT_EQ(drive("INBAY007")->Status, kDriveOk);
    EXPECT_STREQ(drive("INBAY007")->box_product, "");
}

}  // namespace
