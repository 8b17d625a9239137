// The SATA scan: the controller search, the disk table built from the three
// listings and each disk's serial number, and disk indexes that follow the
// disks rather than their places in the listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_field.h"
#include "tests/unit/tvxIde/ide_fixture.h"
#include "tvxIde/data_access/ide_disks.h"
#include "tvxIde/data_access/sata_hosts.h"

namespace {

PciDeviceInfo storage_function(uint32_t subclass, uint32_t slot, const char* name)
{
    PciDeviceInfo record{};
    record.class_code = 0x01;
    record.subclass_code = subclass;
    record.slot = slot;
    copy_text_field(record.product_name, name);
    return record;
}

TEST(SataController, TheFirstEmbeddedIdeOrSataFunction)
{
    const std::vector<PciDeviceInfo> records = {
        storage_function(0x04, 0, "RAID"), storage_function(0x07, 2, "SAS"),
        storage_function(0x06, 3, "SATA in a slot"), storage_function(0x06, 0, "embedded SATA"),
        storage_function(0x01, 0, "second, IDE")};
    PciDeviceInfo found{};
    ASSERT_TRUE(find_embedded_sata_controller(records.data(), static_cast<int>(records.size()),
                                              &found));
    EXPECT_STREQ(found.product_name, "embedded SATA");
    EXPECT_FALSE(find_embedded_sata_controller(records.data(), 3, &found));
}

std::vector<SataDiskRecord> scan()
{
    get_ide_data();
    return sata_disk_table();
}

TEST(SataDiskScan, TheListingsAndTheSerialNumbers)
{
    IdeHost ide;
    ide.ssd.serial = "   S3Z1NB0K123456   ";
    const auto disks = scan();
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(get_SATA_disk_count(), 2);
    EXPECT_EQ(disks[0].diskIndex, 1);
    EXPECT_EQ(disks[0].controllerIndex, 0);
    EXPECT_EQ(disks[0].size, 488386);
    EXPECT_STREQ(disks[0].diskOSName, kSsdPath.c_str());
    EXPECT_STREQ(disks[0].serialNumber, "S3Z1NB0K123456");
    EXPECT_STREQ(disks[0].model, "Samsung SSD 860");
    EXPECT_STREQ(disks[0].revision, "RVT0");
    EXPECT_STREQ(disks[0].dstate, "active");
    EXPECT_EQ(disks[0].isSsd, 1);
    EXPECT_EQ(disks[1].diskIndex, 2);
    EXPECT_STREQ(disks[1].serialNumber, "ZA1B2C3D");
    EXPECT_EQ(disks[1].isSsd, 0);
    // One run of each listing per scan, whatever the number of disks.
    EXPECT_EQ(ide.host.calls("localcli"), 3);
}

TEST(SataDiskScan, OnlyTheDisksOnTheControllersAdapters)
{
    IdeHost ide;
    const std::string behind_sas = "naa.55cd2e414f1a2b01";
    const std::string elsewhere = "t10.ATA_____INTEL_SSDSC2KG960G8_______________________PHYG0001";
    const std::string pathless = "t10.ATA_____WDC_WD10EZEX2D08WN4A0_________________WD0001";
    ide.list({ssd_block(), ssd_block(behind_sas), ssd_block(elsewhere), hdd_block(),
              ssd_block(pathless)},
             {sata_path(kSsdId, 0, "active"),
              path_block("sas.500605b000c3d4e0", "sas.4433221100000000", behind_sas, "vmhba12", 0,
                         "active"),
              path_block("sata.vmhba7", "sata.0:0", elsewhere, "vmhba7", 0, "active"),
              sata_path(kHddId, 1, "dead")});
    ide.host.set_output("localcli",
                        kSataAdapterLines +
                            "vmhba7  vmw_ahci  link-n/a  sata.vmhba7  (0000:af:00.0) SATA in a slot\n"
                            "vmhba12  lsi_msgpt2  link-n/a  sas.500605b000c3d4e0  (0000:5f:00.0) "
                            "SAS2308\n",
                        "storage core adapter list");
    auto disks = scan();
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_STREQ(disks[0].identity, kSsdId.c_str());
    EXPECT_STREQ(disks[1].identity, kHddId.c_str());
    EXPECT_STREQ(disks[1].dstate, "dead");

    // An adapter list that places no adapter at the controller's address:
    // the disks on SATA adapters are the controller's, never one behind the SAS HBA.
    ide.host.set_output("localcli", "vmhba0  vmw_ahci  link-n/a  sata.vmhba0  AHCI\n",
                        "storage core adapter list");
    disks = scan();
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_STREQ(disks[1].identity, elsewhere.c_str());
}

TEST(SataDiskScan, ADiskWithoutASerialKeepsItEmpty)
{
    IdeHost ide;
    ide.hdd.opens = false;
    const auto disks = scan();
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_STREQ(disks[1].serialNumber, "");
}

TEST(SataDiskScan, IndexesFollowTheDisks)
{
    IdeHost ide;
    ASSERT_EQ(scan().size(), 2u);

    // The SSD goes away: the rotating disk, now first in the listing, keeps 2.
    ide.list({hdd_block()}, {sata_path(kHddId, 1, "active")});
    auto disks = scan();
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0].diskIndex, 2);
    EXPECT_EQ(disks[0].returned, 0);

    // Another disk takes the SSD's place: a disk of its own.
    const std::string other = "t10.ATA_____Micron_5300_MTFDDAK480TDS_______________________21302F5E4B1A";
    const std::vector<std::string> paths = {sata_path(kSsdId, 0, "active"),
                                            sata_path(kHddId, 1, "active"),
                                            sata_path(other, 2, "active")};
    ide.list({ssd_block(other), hdd_block()}, paths);
    disks = scan();
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].diskIndex, 3);
    EXPECT_EQ(disks[0].returned, 0);
    EXPECT_EQ(disks[1].diskIndex, 2);

    // The SSD comes back: its own index again, marked as back.
    ide.list({hdd_block(), ssd_block(other), ssd_block()}, paths);
    disks = scan();
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[0].diskIndex, 2);
    EXPECT_EQ(disks[1].diskIndex, 3);
    EXPECT_EQ(disks[2].diskIndex, 1);
    EXPECT_EQ(disks[2].returned, 1);
    EXPECT_EQ(scan()[2].returned, 0);  // seen in the scan before

    // After a restart of the group the listing numbers them afresh.
    tvxIde_deinit();
    NumSataHost = 1;
    disks = scan();
    EXPECT_EQ(disks[0].diskIndex, 1);
}

TEST(SataDiskScan, AListingThatFailsLeavesTheTableAsItWas)
{
    IdeHost ide;
    ASSERT_EQ(scan().size(), 2u);
    for (const char* listing :
         {"storage core device list", "storage core path list", "storage core adapter list"}) {
        SCOPED_TRACE(listing);
        ide.host.set_exit_status("localcli", 1, listing);
        EXPECT_EQ(get_ide_data(), kSataScanUnread);
        EXPECT_EQ(sata_disk_table().size(), 2u);
        ide.host.set_exit_status("localcli", 0, listing);
    }
    // A device list that ran and lists no disks: no disks.
    ide.host.set_output("localcli", other_blocks(), "storage core device list");
    EXPECT_EQ(get_ide_data(), 0);
    EXPECT_TRUE(sata_disk_table().empty());
    // Listed twice: one disk.
    ide.list({ssd_block(), ssd_block()}, {sata_path(kSsdId, 0, "active")});
    EXPECT_EQ(get_ide_data(), 1);
}

}  // namespace
